// The timeline model the window draws, as a record, and its one writer.
//
// `timeline::build` fills it; `toJson` writes it for the sync answer. A clip
// the completion could not place (`dropped`) is written without driftPpm and
// deviceId and with "dropped": true; a placed clip the other way round.
// Optional fields are written as null when empty. The report's corrections
// and drift witnesses pass through as their own records.
// Times are seconds on the timeline.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/clock-correction-record.h"
#include "engine/core/drift-policy.h"

namespace corvanite::timeline {

// What the inventory says of a clip's file.
struct ClipMedia {
  std::optional<std::string> codec;  // the picture's, else the sound's
  std::optional<double> fps;
  double channels = 0;
  std::optional<std::string> timecode;
  bool hasAudio = false;
};

struct TimelineClip {
  std::string id, sourceId, name, path;
  std::string kind;                         // "video" or "audio"
  std::string trackId;                      // "v<n>" or "a<n>"
  std::optional<std::string> audioTrackId;  // the camera sound's lane
  double atSec = 0, durationSec = 0, inSec = 0, outSec = 0;
  std::string status;                       // "locked", "review" or "tail"
  std::optional<std::string> reason;        // why it is not locked
  std::optional<bool> rollingByClock;       // not locked: whether others rolled beside it by their clocks
  std::optional<double> confidence;
  double driftPpm = 0;                      // placed clips only
  std::optional<std::string> deviceId;      // placed clips only
  bool timecodePlaced = false;
  std::optional<std::string> deviceKey, deviceLabel;
  ClipMedia media;
  bool corrected = false;                   // plays a clock-corrected copy
  bool dropped = false;                     // left over by the completion, placed after the programme
};

struct TimelineTrack {
  std::string id;    // "v<index>" or "a<index>"
  std::string kind;  // "video" or "audio"
  int index = 0;
  std::string label;
  std::vector<std::string> clips;  // clip ids, in plan order
};

// Counts over the clips' sources, each source once.
struct TimelineStats {
  int files = 0, locked = 0, review = 0, tail = 0;
  int tc = 0;  // locked by timecode
  double footageSec = 0;
};

struct TimelineDevice {
  std::string key;
  std::optional<std::string> kind, label;
  std::vector<std::string> sourceIds;
};

// A device whose recordings overlap in time.
struct TimelineOverlap {
  std::optional<std::string> deviceLabel;
  std::string deviceKey;
};

struct TimelineModel {
  double fps = 0;
  double durationSec = 0;      // the programme, the dropped clips and the margins after them
  double programmeEndSec = 0;  // end of the last placed clip
  std::vector<TimelineTrack> tracks;  // video from the highest index down, then audio from 0 up
  std::vector<TimelineClip> clips;
  TimelineStats stats;
  std::vector<TimelineDevice> devices;
  std::vector<clock_correction::CorrectionRecord> corrections;
  std::vector<drift_policy::EvidenceWitness> drift;
  double cachedRows = 0;  // analysis rows served from the cache ("timings": {"cached"})
  std::vector<TimelineOverlap> overlaps;
};

// {fps, durationSec, programmeEndSec, tracks, clips, stats, devices,
//  corrections, drift, timings: {cached}, overlaps}
Json toJson(const TimelineClip& clip);
Json toJson(const TimelineModel& model);

}  // namespace corvanite::timeline
