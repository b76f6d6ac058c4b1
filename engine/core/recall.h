// Recall: a second look, at the waveform, for a clip the solver left alone.
//
// `locateClip` correlates a whole clip against a whole partner recording
// (GCC-PHAT of their kept band-filtered samples, in blocks, so an hour-long
// partner never needs one giant transform) and answers the best place and
// how far it stands above every other lag (peaks within the main lobe are one
// place), then how the best and the second place each hold over the whole
// overlap, segment by segment:
//   clip (24 s)            |~~~~|
//   partner (20 min)  ..........~~~~...........  -> lagSec 512.3, peakRatio 6.1
// `decide` then judges one lone clip from the places its partners give it,
// each already put into its group's frame (`atSec` = partner position + lag):
// only a place that holds over the overlap counts; it joins where at least
// two devices agree, or one stands clear (`clearRatio`), and nothing
// contradicts; a partner in which two places of nearly one height both hold
// (sound played twice) keeps it off the timeline (AMBIGUOUS_MATCH), and no
// usable place keeps its NO_COMMON_AUDIO. Times in seconds; lags are of the clip
// against the partner (positive: the clip started later). Pure; nothing
// fails: a clip too short or too quiet to locate gets no peak.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/align.h"

namespace corvanite::sync {
class SyncEngine;
}

namespace corvanite::recall {

// Three witnesses of a place and the line through them (see `witnessPlace`).
struct PlaceWitnesses {
  std::vector<plan::SemanticWitness> witnesses;
  plan::SemanticEvidence evidence;
};

struct ClipPeak {
  double lagSec = 0;        // best lag of the clip against the partner
  double z = 0;             // (peak - mean) / sd over every lag searched
  double peakRatio = 0;     // best peak over the best one further than `kPeakSeparationSec`
  double secondLagSec = 0;  // that next-best peak
  double secondZ = 0;
  // How each of the two places holds over the whole overlap (see `holdOf`):
  // the segments judged, and how many of them sit at the best and at the
  // second place.
  double segments = 0;
  double holding = 0;
  double secondHolding = 0;
  std::optional<PlaceWitnesses> witnesses;  // of the best place
};

// Peaks closer than this are one place: the main lobe of a band-limited
// correlation of speech spans tens of milliseconds.
inline constexpr double kPeakSeparationSec = 0.05;
inline constexpr double kBandLowHz = 150;

// One place judged over the whole overlap: the overlapping part of the clip
// cut into segments, each located on its own in a short stretch of the
// partner around where the place puts it.
//   clip at the place      |seg1|seg2|seg3|seg4|
//   each segment's peak      ok   ok   ok   ok    -> holding 4 of 4
// A true place holds in nearly every segment that carries sound; a take of
// the same lines at another pace, or a chance peak, holds in few. Sound
// played twice holds at both places.
struct PlaceHold {
  int segments = 0;
  int holding = 0;
};
PlaceHold holdOf(std::span<const float> clip, std::span<const float> partner, double rateHz, double lagSec,
                 const sync::SyncEngine& engine);

// Three witnesses of a place for the link it makes (start, middle and end
// thirds of the overlap, each located on its own near the place), with the
// line through them, in the form the solver's verification gives a link, so
// the publication gate judges a recalled link like any other. Nothing when
// the overlap is too short to cut in three (under 3 s).
std::optional<PlaceWitnesses> witnessPlace(std::span<const float> clip, std::span<const float> partner,
                                           double rateHz, double lagSec, const sync::SyncEngine& engine);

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
  double partnerSec = 0;    // the partner's length
  ClipPeak peak;
};

struct Settings {
  double agreeSec = 0.005;      // two places within this are one,
  double clockAllowancePpm = 100; // plus this much of the time into the partner or the group (clocks not yet corrected)
  double minPeakRatio = 1.35;   // a usable place stands this far above the next lag
  double clearRatio = 2.0;      // one partner alone must stand this far
  double minZ = 9;              // chance peaks over an hour of lags stay near 6
  double minOverlapSec = 3;
  double holdShare = 0.5;       // a place holds when at least this share of the segments sit at it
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

// How a partner's answer reads once both places were judged over the whole
// overlap: one place, two equally good places, or no place that holds.
enum class PlaceReading { kOne, kTwice, kNone };
bool holds(const ClipPeak& peak, double holding, const Settings& settings);
PlaceReading readPlaces(const ClipPeak& peak, const Settings& settings);

// Whether two places are one: within agreeSec plus the clock allowance over
// the furthest of their lags and places.
bool agree(const Placement& a, const Placement& b, const Settings& settings);

// How a corrected copy's time follows its source's: a source moment at
// `s` seconds sits at s / tempo + delaySec in the copy (the copy reads its
// source `tempo` times as fast after `delaySec` of silence).
struct TimeMap {
  double tempo = 1;
  double delaySec = 0;
};

// A peak measured between two sources, as it stands between their copies:
// each place is moved where the copies put the middle of its overlap (for
// the best place, where its witnesses' line puts that middle), and each
// witness's residual and position where the copies put them (the line
// through them fitted again). The heights and the holding are the
// measurement's own. `clipSec` and `partnerSec` are the sources' lengths.
ClipPeak mapPeak(const ClipPeak& peak, const TimeMap& clip, const TimeMap& partner, double clipSec,
                 double partnerSec);

Json toJson(const Placement& p);
Json toJson(const Verdict& v);

}  // namespace corvanite::recall
