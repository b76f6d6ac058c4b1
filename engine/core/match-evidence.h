// A match a placed row cites {i, j, lagSec, confidence, semanticWitnesses,
// frameQuantization, ...}: what the planner wrote of a publishable link, and
// what the edits and the exports read of it.
//
// Reading never fails; the record keeps the evidence as given and is written
// back whole, so unknown keys and the exact bytes survive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::plan {

// One witness of a cited pair: how far it measured from the pair's lag.
struct Witness {
  std::optional<double> residualSec, waveformLagSec, waveformSimilarity;
  std::string measurement;
};

struct MatchEvidence {
  std::optional<std::string> i, j;                // id texts; none when absent or null
  std::string iText, jText;                       // any value's text (`json_read::asText`)
  std::optional<double> lagSec, confidence;        // finite
  std::optional<std::vector<Witness>> witnesses;  // none when not a list
  std::string quantization;                       // frameQuantization.mode
  Json record;                                    // as given, written back whole
};
MatchEvidence readMatchEvidence(const Json& evidence);
Json toJson(const MatchEvidence& evidence);
Json toJson(const std::vector<MatchEvidence>& evidence);

}  // namespace corvanite::plan
