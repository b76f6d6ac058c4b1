// What a Premiere row says of its clip, where it comes from and how it was
// matched: one owner for the fields that the input row, the prepared row and
// the read-back clip all carry. The input row holds the texts as given ("" when
// absent or not text); the gates clean them and settle the numbers into
// `RowFacts`, which the prepared row and the read-back clip share whole, so a
// clip's facts are copied by one assignment. The input row and the prepared
// row also share what the row names (`RowNames`).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/core/placement-row.h"

namespace corvanite::premiere_xml {

struct RowNames {
  std::string id, nodeId, name, path, kind, reason, sourceTimecode;
  bool keepCameraAudio = true;         // false only when given as false
  bool hasAudio = true;                // false only when given as false
  bool evidenceRemovedByEdit = false;  // true only when given as true
};

struct RowOrigin {
  std::string sourceRole, deviceId, sessionId, channelId, matchState;
  std::string syncSourceId;                  // the id text
  std::optional<std::string> parentVideoId;  // none when not text
  plan::RowField<std::string> syncGroupId;   // text, null (or absent) or another type
};

struct RowFacts : RowOrigin {
  bool unmatched = false;  // a shelf file, or a row not matched
  std::vector<plan::MatchEvidence> matchEvidence;
  std::optional<double> frameOffset;
  std::optional<long long> contentOrigin;  // frames of the sequence rate
  double confidence = 0, offsetSec = 0, driftPpm = 0;
  int labelColor = -1;
};

}  // namespace corvanite::premiere_xml
