// Records shared by the steps of the placement (internal to `plan`).
//
// `buildPlacement` reads the sources once into these plain records and hands
// them from step to step: the sources with everything placement needs to know
// about them, the components (placed members of one solved group) and the
// rows (one timeline item each). Times are seconds on the timeline unless a
// name says otherwise; frames are whole sequence frames. Nothing here fails.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/plan-options.h"
#include "engine/core/plan-sources.h"

namespace corvanite::plan::placement {

inline constexpr double kUnsetSec = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kUnlistedRank = 1'000'000'000;
// Two spans of one device that overlap by at most this are one after the other.
inline constexpr double kDeviceOverlapToleranceSec = 0.001;

// The key rule: text, no leading or trailing white space, 1 to 96 UTF-16 units,
// no control characters (0-31, 127).
bool passesKeyRule(const std::string& value);

// The entry of `map` under `id` when it passes the key rule.
std::optional<std::string> keyRuleEntry(const TextMap& map, const std::string& id);

// Element floor(n/2) of the sorted values (upper middle); NaN when empty.
double upperMedian(std::vector<double> values);

// Frame number of a time: t × rate rounded, halves toward the larger number.
long long frameOf(double sec, double rate);

struct PlacementSource {
  std::string id;
  const PlanningSource* source = nullptr;  // as given
  bool camera = false;           // kind "video"
  std::vector<const ScanItem*> videoItems;  // the source's, as given
  std::vector<const ScanItem*> audioItems;
  std::string deviceKey;                     // lane device ("unknown" without a usable key)
  std::optional<std::string> chronologyKey;  // none for unordered devices
  double offsetSec = 0;                      // in its group, frame offsets preferred
  double deviceClockStartSec = 0;            // smallest startSec of its items
  double tempo = 1;                          // correction tempo (1 when uncorrected)
  double phaseDelaySec = 0;
  std::optional<std::string> correctionPath;

  // File time of the uncorrected file -> time in the played (corrected) file.
  double correctedSec(double fileSec) const { return fileSec / tempo + phaseDelaySec; }
  double localOriginSec() const { return deviceClockStartSec - offsetSec; }
};

struct Component {
  std::size_t groupIndex = 0;        // position of its group in the solve
  std::vector<std::size_t> members;  // source indices, in group order
  bool verified = false;             // two or more members
  std::string syncGroupId;           // verified: "sync-group-<n>" of its group
  double hintSec = kUnsetSec;        // chronology hint on the common scale of the day
  bool calibrated = false;
  bool proven = false;
  double earliestStartSec = 0;
  double leadingStartSec = 0;

  bool hasHint() const { return std::isfinite(hintSec); }
};

struct PlannedRow {
  std::size_t source = 0;     // index into the sources
  std::size_t component = 0;  // index into the components (group order)
  bool video = false;         // a picture item ("video"), else "audio"
  std::size_t itemIndex = 0;  // position in the source's picture or audio items
  const ScanItem* item = nullptr;
  double inSec = 0;           // corrected in-point
  double outSec = 0;          // corrected out-point
  double atSec = 0;           // place on the timeline
  double pass1AtSec = 0;      // place after pass 1, before any move
  double offsetSec = 0;

  double endSec() const { return atSec + outSec - inSec; }
  double pass1EndSec() const { return pass1AtSec + outSec - inSec; }
};

}  // namespace corvanite::plan::placement
