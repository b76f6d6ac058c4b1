// Device lanes, track numbers, track names and label colours.
//
// One lane per recording device: a camera cannot record two files at once, so
// a "linear" device whose files overlap by more than 0.001 s is refused
// ("LINEAR_DEVICE_OVERLAP", with the first overlapping pair); an "auto"
// device is packed first-fit into as few lanes as its overlaps allow:
//
//   [0,10] [5,15] [12,20]  ->  lane 1: [0,10] [12,20]   lane 2: [5,15]
//
// Camera lanes come first (picture track plus a twin track for the camera's
// sound, named "CAM n — label — Video" / "— Camera Audio", colour 9), then
// recorder lanes ("REC n — label", colours 13, 10, 15, 0, 7, 5 in turn); every
// camera sound track lies above every recorder track. Spans are seconds on
// the timeline. Pure; the only failure is the overlap refusal.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/placement-plan.h"
#include "engine/core/plan-placement-model.h"
#include "engine/core/solve.h"

namespace corvanite::plan::placement {

struct LaneSpan {
  double start = 0;
  double end = 0;
  std::size_t lane = 0;  // set by packIntoLanes, from 0
};

// First fit over spans sorted by start; returns the number of lanes.
std::size_t packIntoLanes(std::vector<LaneSpan>& entries);

struct Lane {
  bool camera = false;
  std::string deviceKey;
  std::optional<std::string> customLabel;
  double rank = kUnlistedRank;
  double firstStartSec = 0;
  std::vector<std::size_t> sources;  // in span order
  std::string displayLabel;
  std::string trackName;       // picture track (camera) or the recorder track
  std::string soundTrackName;  // camera: its sound track
  int labelColor = 0;
  long long videoTrack = -1;
  long long audioTrack = -1;
};

struct LaneInput {
  const PlanOptions* options = nullptr;  // deviceOrder, deviceLabelByKey, contentModeByDeviceKey
  const Solve* solved = nullptr;  // for the refusal's detail: `component`, `links`
  std::string camPrefix = "CAM";
  long long firstVideoTrack = 0;  // the snapshot's videoTracks
  long long firstAudioTrack = 0;  // the snapshot's audioTracks
};

// One lane as the report lists it: {kind, key, sourceIds, label,
// videoTrackName (null for a recorder), audioTrackName, keepCameraAudio (a
// camera's), videoTrack (-1 for a recorder), audioTrack}.
struct DeviceLane {
  bool camera = false;
  std::string key;
  std::vector<std::string> sourceIds;
  std::string label;
  std::optional<std::string> videoTrackName;
  std::string audioTrackName;
  long long videoTrack = -1;
  long long audioTrack = -1;
};
Json toJson(const DeviceLane& device);
Json toJson(const std::vector<DeviceLane>& devices);

struct LanePlan {
  std::vector<Lane> lanes;                   // in lane order
  std::vector<std::size_t> laneOfSource;     // per source (unset for sources without rows)
  std::vector<TrackLabel> trackLabels;       // the payload's: camera lanes picture then sound; recorders one each
  std::vector<DeviceLane> devices;           // one per lane
  int cameras = 0;
  int recorders = 0;
};

// One tree link on the way between two sources, its numbers as the solve
// has them (null when absent or not numbers).
struct PathLink {
  std::string i, j;
  std::optional<double> lagSec, confidence, peakRatio;
  bool periodic = false;
};
// {i, j, lagSec, confidence, peakRatio, tree true, periodic}
Json toJson(const PathLink& link);

// Two files of one "linear" device that overlap on the timeline.
struct DeviceOverlapDetail {
  std::string deviceKey;
  std::string firstSourceId, secondSourceId;
  std::string firstName, secondName;          // "" when a source has none
  double firstOffsetSec = 0, secondOffsetSec = 0;
  bool sameComponent = false;                 // both in one solved group
  std::vector<PathLink> alignmentPath;        // the tree links joining them
  double firstStart = 0, firstEnd = 0, secondStart = 0, secondEnd = 0;
  double overlapSec = 0;
};
// {deviceKey, firstSourceId, secondSourceId, firstName, secondName,
// firstOffsetSec, secondOffsetSec, sameComponent, alignmentPath, firstStart,
// firstEnd, secondStart, secondEnd, overlapSec}
Json toJson(const DeviceOverlapDetail& detail);

// `placingOrder`: source indices as the components name them (components in
// order, members in component order). Answers the lanes, or the first
// overlap of a "linear" device (the refusal "LINEAR_DEVICE_OVERLAP").
std::variant<LanePlan, DeviceOverlapDetail> buildLanes(const std::vector<PlannedRow>& rows,
                                                       const std::vector<PlacementSource>& sources,
                                                       const std::vector<std::size_t>& placingOrder,
                                                       const LaneInput& input);

// The chain of tree links from `first` to `second`, breadth first (at most
// 512 sources reached); empty when none connects them.
std::vector<PathLink> alignmentPath(const Solve& solved, const std::string& first, const std::string& second);

}  // namespace corvanite::plan::placement
