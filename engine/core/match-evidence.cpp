/*
 * Reads a cited match into typed fields for lookups and keeps the given JSON beside them. Writing
 * returns that JSON alone, so a change to a typed field does not reach the output.
 */
#include "engine/core/match-evidence.h"

#include "engine/base/json-read.h"

namespace corvanite::plan {

MatchEvidence readMatchEvidence(const Json& evidence) {
  MatchEvidence e;
  // Both ids are kept in two forms: an optional id text that can be absent, and below it a plain
  // text taken from a value of any type.
  if (json_read::has(evidence, "i")) e.i = idText(*json_read::find(evidence, "i"));
  if (json_read::has(evidence, "j")) e.j = idText(*json_read::find(evidence, "j"));
  e.iText = json_read::asText(evidence, "i");
  e.jText = json_read::asText(evidence, "j");
  e.lagSec = json_read::finiteNumber(evidence, "lagSec");
  e.confidence = json_read::finiteNumber(evidence, "confidence");
  // A value that is not a list leaves `witnesses` unset, which stays distinct from a list given
  // empty.
  if (const Json* witnesses = json_read::find(evidence, "semanticWitnesses"); witnesses != nullptr && witnesses->is_array()) {
    e.witnesses = json_read::readList(*witnesses, [](const Json& w) {
      return Witness{json_read::finiteNumber(w, "residualSec"), json_read::finiteNumber(w, "waveformLagSec"),
                     json_read::finiteNumber(w, "waveformSimilarity"), json_read::textOr(w, "measurement")};
    });
  }
  e.quantization = json_read::textOr(json_read::member(evidence, "frameQuantization"), "mode");
  e.record = evidence;
  return e;
}

Json toJson(const MatchEvidence& evidence) { return evidence.record; }

Json toJson(const std::vector<MatchEvidence>& evidence) {
  return json_read::writeList(evidence, [](const MatchEvidence& e) { return toJson(e); });
}

}  // namespace corvanite::plan
