// Recall: a second look, at the waveform, for a clip the solver left alone.
//
// `locateClip` correlates a whole clip against a whole partner recording
// (GCC-PHAT of their kept band-filtered samples, in blocks, so an hour-long
// partner never needs one giant transform) and answers the best place and
// how far it stands above every other lag:
//   clip (24 s)            |~~~~|
//   partner (20 min)  ..........~~~~...........  -> lagSec 512.3, peakRatio 6.1
// `decide` then judges one lone clip from the places its partners give it,
// each already put into its group's frame (`atSec` = partner position + lag):
// it joins only where at least two devices agree within `agreeSec`, or one
// stands clear (`clearRatio`) and nothing contradicts; a partner that hears
// its sound twice keeps it off the timeline (AMBIGUOUS_MATCH), and no usable
// place keeps its NO_COMMON_AUDIO. Times in seconds; lags are of the clip
// against the partner (positive: the clip started later). Pure; nothing
// fails: a clip too short or too quiet to locate gets no peak.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::sync {
class SyncEngine;
}

namespace corvanite::recall {

struct ClipPeak {
  double lagSec = 0;        // best lag of the clip against the partner
  double z = 0;             // (peak - mean) / sd over every lag searched
  double peakRatio = 0;     // best peak over the best one further than `kPeakSeparationSec`
  double secondLagSec = 0;  // that next-best peak
  double secondZ = 0;
};

inline constexpr double kPeakSeparationSec = 0.02;
inline constexpr double kBandLowHz = 150;

// Every lag with at least `minOverlapSec` of overlap; nothing when the clip is
// shorter than that or either input is empty.
std::optional<ClipPeak> locateClip(std::span<const float> clip, std::span<const float> partner, double rateHz,
                                   double minOverlapSec, const sync::SyncEngine& engine);

// One partner's answer for a lone clip, in the partner's group frame.
struct Placement {
  std::string partnerId;
  std::string device;       // the partner's device key (independence of witnesses)
  int group = -1;
  double lagSec = 0;        // clip against partner
  double atSec = 0;         // the clip's position in the group's frame
  double overlapSec = 0;    // of the clip with the partner at that place
  ClipPeak peak;
};

struct Settings {
  double agreeSec = 0.005;      // two places within this are one,
  double clockAllowancePpm = 60; // plus this much of the time into the partner (clocks not yet corrected)
  double minPeakRatio = 1.35;   // a usable place stands this far above the next lag
  double clearRatio = 2.2;      // one partner alone must stand this far
  double minZ = 9;              // chance peaks over an hour of lags stay near 6
  double minOverlapSec = 3;
};

struct Verdict {
  std::string sourceId;
  bool accepted = false;
  std::string code;             // "" when accepted, else AMBIGUOUS_MATCH or NO_COMMON_AUDIO
  int group = -1;
  double atSec = 0;
  std::optional<Placement> link;       // the partner the clip joins through
  std::vector<Placement> agreeing;     // every place that agrees (link included)
  std::vector<Placement> considered;   // every partner's answer
};

Verdict decide(const std::string& sourceId, const std::vector<Placement>& placements, const Settings& settings);

// Whether two places are one: within agreeSec plus the clock allowance over
// the further of the two lags.
bool agree(const Placement& a, const Placement& b, const Settings& settings);

Json toJson(const Placement& p);
Json toJson(const Verdict& v);

}  // namespace corvanite::recall
