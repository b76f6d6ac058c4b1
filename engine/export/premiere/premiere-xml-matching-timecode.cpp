// Matching timecode: each row's start timecode where its first frame sits on
// the written sequence.
#include <algorithm>

#include "engine/base/rounding.h"
#include "engine/base/sequence-rate.h"
#include "engine/export/premiere/premiere-xml-input.h"
#include "engine/timeline/timeline-edits.h"

namespace corvanite::premiere_xml {

PremiereXmlInput& stampMatchingTimecode(PremiereXmlInput& input, double sequenceFps) {
  const double seqRate = rateOrDefault(sequenceFps);
  // The document starts the programme at its earliest placement; the stamped
  // timecode counts from the same origin.
  std::optional<double> origin;
  for (const PremiereInputRow& r : input.placements) {
    if (r.atSec) origin = std::min(origin.value_or(*r.atSec), *r.atSec);
  }
  const double originSec = origin.value_or(0);
  for (auto* rows : {&input.placements, &input.unmatched}) {
    for (PremiereInputRow& r : *rows) {
      const auto& ownGiven = r.sourceFrameRate;
      const double own = r.kind == "video" && ownGiven && *ownGiven > 0 ? *ownGiven : seqRate;
      const auto nominal = static_cast<int>(jsRound(own));
      if (r.atSec) {
        const double startSec = *r.atSec - originSec - r.inSec.value_or(0);
        const std::int64_t frames = 3600LL * nominal + jsRoundToInt(startSec * own);
        r.sourceTimecode = timeline::nonDropTimecode(frames, nominal);
      } else {
        r.sourceTimecode = "00:00:00:00";
      }
      r.sourceFrameRate = own;
    }
  }
  input.matchingTimecode = true;
  return input;
}

}  // namespace corvanite::premiere_xml
