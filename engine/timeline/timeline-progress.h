// Two translations the command line applies before anything reaches the
// window: a sync worker's stage line (`WorkerStageLine`) mapped to a
// `ProgressLine` with a display label and a progress value on one track from
// 0 to 1 (with `ProgressForwarder` keeping the shown value from ever going
// back), and an inventory report reduced to the compact `InventorySummary`
// the scan answers with.
//
// Pure: no clock, no file, no output. Nothing here fails: an unknown stage is
// its own label with the band [0.5, 0.5]; a report missing fields gives
// zeros and empty lists for them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::timeline {

// Display label of a worker stage; an unknown stage is its own label.
std::string stageLabel(const std::string& workerStage);

// Band [from, to] of a label on the progress track; unknown: [0.5, 0.5].
std::pair<double, double> stageBand(const std::string& label);

// A worker's stage line as it arrives. `done`, `total` and `tMs` are
// present when the line has the key, NaN when its value is not a number, so
// the mapped line passes them on as sent; `fraction` and `progress` are kept
// only when finite.
struct WorkerStageLine {
  std::string stage;
  std::optional<double> fraction, progress;
  std::optional<double> done, total, tMs;
  std::optional<std::string> file, phase;  // texts only
};
WorkerStageLine readWorkerStageLine(const Json& line);

// The mapped stage line, written {stage, raw, progress, done?, total?, file,
// phase, tMs?}: `progress` is NaN (written as null) when the line carries no
// fraction; an absent `file` or `phase` is written null, NaN numbers as null.
struct ProgressLine {
  std::string stage;  // display label
  std::string raw;    // the worker's stage
  double progress = 0;
  std::optional<double> done, total;
  std::optional<std::string> file, phase;
  std::optional<double> tMs;
};
Json toJson(const ProgressLine& line);

ProgressLine mapStage(const WorkerStageLine& workerLine);

// The monotonic filter of one run: the bar never goes back and never sits
// still; only a "ready" line reaches 1.
class ProgressForwarder {
 public:
  ProgressLine forward(ProgressLine mappedLine);
  double shown() const { return shown_; }

 private:
  double shown_ = 0;
};

// The `inventory` of the scan answer. Written with its keys in field order;
// absent optionals are written null.
struct InventorySummary {
  struct Message {
    std::string code;
    int count = 0;
  };
  struct Skipped {
    std::string name, code;
  };
  struct Device {
    std::string id, kind, title;
    int count = 0;
  };
  struct Clip {
    std::string id, path, name, kind;
    std::optional<std::string> deviceId;
    double durationSec = 0;
    std::optional<std::string> codec;
    std::optional<double> fps;
    double channels = 0;
    std::optional<std::string> timecode;
    std::optional<double> sizeBytes;
    bool hasAudio = false;
  };
  std::vector<std::string> roots;
  std::string rootName;
  std::size_t folderCount = 1;
  int files = 0, cameras = 0, recorders = 0;
  std::size_t timecodeDevices = 0;
  int timecodeClips = 0, noAudio = 0;
  double footageSec = 0;
  std::vector<Message> messages;
  std::vector<Skipped> skipped;  // the first 500 only
  std::vector<Device> devices;
  std::vector<Clip> clips;
};
// The summary of an `InventoryReport` (JSON form), read leniently.
InventorySummary readInventorySummary(const Json& report);
Json toJson(const InventorySummary& summary);

}  // namespace corvanite::timeline
