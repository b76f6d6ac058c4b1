#include "engine/timeline/timeline-progress.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "engine/base/json-read.h"
#include "engine/media/folder-ingest-entry.h"

namespace corvanite::timeline {
namespace {

struct StageLabel {
  std::string_view stage;
  std::string_view label;
};

constexpr StageLabel kStageLabels[] = {
    {"runtime", "starting"},
    {"reading", "reading"},
    {"analysing", "decoding"},
    {"cache", "cache"},
    {"candidates", "candidates"},
    {"matching", "matching"},
    {"solver-result", "matching"},
    {"rescuing", "rescuing"},
    {"drift", "drift"},
    {"rematching", "rematching"},
    {"verifying-correction", "verifying"},
    {"solver-correction", "verifying"},
    {"correcting", "correcting"},
    {"clock-plan", "clock"},
    {"clock-recheck", "clock"},
    {"phase-verified", "clock"},
    {"grouping", "grouping"},
    {"tracks", "tracks"},
    {"ready", "ready"},
};

struct Band {
  std::string_view label;
  double from;
  double to;
};

constexpr Band kBands[] = {
    {"starting", 0, 0.01},       {"reading", 0.01, 0.02},  {"decoding", 0.02, 0.45},
    {"cache", 0.45, 0.46},       {"candidates", 0.46, 0.48}, {"matching", 0.48, 0.74},
    {"rescuing", 0.74, 0.82},    {"drift", 0.82, 0.84},    {"correcting", 0.84, 0.9},
    {"verifying", 0.84, 0.93},   {"rematching", 0.84, 0.9}, {"clock", 0.9, 0.93},
    {"grouping", 0.93, 0.96},    {"tracks", 0.96, 0.99},   {"ready", 1, 1},
};

constexpr double kCreepCeiling = 0.985;
constexpr std::size_t kSkippedNamed = 500;
constexpr double kCreepShare = 0.015;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

double fractionOf(const Json& line, const std::string& label) {
  const double fraction = json_read::finiteOr(line, "fraction", kNaN);
  if (!std::isnan(fraction)) return clamp01(fraction);
  const double total = json_read::finiteOr(line, "total", kNaN);
  if (!std::isnan(total) && total > 0) {
    double done = json_read::finiteOr(line, "done", kNaN);
    if (std::isnan(done) && !json_read::find(line, "done")) done = json_read::finiteOr(line, "progress", kNaN);
    return std::isnan(done) ? kNaN : clamp01(done / total);
  }
  return label == "ready" ? 1.0 : 0.0;
}

const Json& memberOr(const Json& value, const char* key, const Json& fallback) {
  if (!value.is_object()) return fallback;
  auto it = value.find(key);
  return it == value.end() ? fallback : *it;
}

std::string lastComponent(const std::string& path) {
  const auto cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The first non-empty text among the record fields, else null.
Json codecOf(const folder_ingest::InventoryEntry& entry) {
  if (entry.video() && !entry.video()->codec.empty()) return entry.video()->codec;
  if (entry.audio() && !entry.audio()->codec.empty()) return entry.audio()->codec;
  return nullptr;
}

}  // namespace

std::string stageLabel(const std::string& workerStage) {
  for (const auto& entry : kStageLabels) {
    if (entry.stage == workerStage) return std::string(entry.label);
  }
  return workerStage;
}

std::pair<double, double> stageBand(const std::string& label) {
  for (const auto& band : kBands) {
    if (band.label == label) return {band.from, band.to};
  }
  return {0.5, 0.5};
}

Json mapStage(const Json& workerLine) {
  const std::string raw = json_read::textOr(workerLine, "stage");
  const std::string label = stageLabel(raw);
  const auto [from, to] = stageBand(label);
  const double fraction = fractionOf(workerLine, label);
  Json mapped;
  mapped["stage"] = label;
  mapped["raw"] = raw;
  mapped["progress"] = from + (to - from) * fraction;
  if (const Json* done = json_read::find(workerLine, "done")) mapped["done"] = *done;
  if (const Json* total = json_read::find(workerLine, "total")) mapped["total"] = *total;
  static const Json kNull;
  const Json& file = memberOr(workerLine, "file", kNull);
  mapped["file"] = file.is_null() ? Json() : file;
  const Json& phase = memberOr(workerLine, "phase", kNull);
  mapped["phase"] = phase.is_null() ? Json() : phase;
  if (const Json* tMs = json_read::find(workerLine, "tMs")) mapped["tMs"] = *tMs;
  return mapped;
}

Json ProgressForwarder::forward(Json line) {
  if (json_read::textOr(line, "stage") == "ready") {
    shown_ = 1;
    return line;
  }
  const double progress = json_read::finiteOr(line, "progress", kNaN);
  if (!std::isnan(progress) && progress > shown_) {
    shown_ = progress;
    return line;
  }
  shown_ = std::min(kCreepCeiling, shown_ + (kCreepCeiling - shown_) * kCreepShare);
  line["progress"] = shown_;
  return line;
}

Json inventorySummary(const Json& report) {
  static const Json kEmptyList = Json::array();
  static const Json kEmptyObject = Json::object();
  const Json& groups = memberOr(report, "groups", kEmptyObject);
  const Json& devices = memberOr(groups, "devices", kEmptyList);

  const Json& selectedRoots = json_read::member(report, "selectedRoots");
  const Json& listedRoots = json_read::member(report, "roots");
  const bool manyRoots = listedRoots.is_array();
  Json roots;
  if (selectedRoots.is_array()) {
    roots = selectedRoots;
  } else if (manyRoots) {
    roots = listedRoots;
  } else {
    roots = Json::array();
    if (const Json* root = json_read::find(report, "root")) roots.push_back(*root);
  }

  int files = 0, timecodeClips = 0, noAudio = 0;
  double footageSec = 0;
  std::set<std::string> timecodeDevices;
  std::vector<std::pair<std::string, int>> messages;
  Json clips = Json::array();
  Json skipped = Json::array();
  std::vector<std::pair<std::string, int>> deviceCounts;

  for (const auto& entry : folder_ingest::reportEntries(report)) {
    if (!entry.isMedia()) {
      std::string reason = entry.reason;
      if (reason.empty()) reason = "skipped";
      auto it = std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.first == reason; });
      if (it == messages.end()) {
        messages.emplace_back(reason, 1);
      } else {
        ++it->second;
      }
      // Named so the window can list them; a card dump's thousands of system files are only counted.
      const std::string name = entry.relativePath.empty() ? lastComponent(entry.absolutePath) : entry.relativePath;
      if (!name.empty() && skipped.size() < kSkippedNamed) skipped.push_back(Json{{"name", name}, {"code", reason}});
      continue;
    }
    ++files;
    const std::string timecode = entry.timecode();
    const std::string deviceId = entry.deviceId.value_or("");
    const double durationSec = entry.durationSec().value_or(0);
    const bool hasAudio = entry.audio() != nullptr;
    if (!timecode.empty()) {
      ++timecodeClips;
      timecodeDevices.insert(deviceId);
    }
    if (entry.classification == "video" && !hasAudio) ++noAudio;
    footageSec += durationSec;
    if (!deviceId.empty()) {
      auto it = std::find_if(deviceCounts.begin(), deviceCounts.end(),
                             [&](const auto& d) { return d.first == deviceId; });
      if (it == deviceCounts.end()) {
        deviceCounts.emplace_back(deviceId, 1);
      } else {
        ++it->second;
      }
    }

    const std::string& path = entry.absolutePath;
    Json clip;
    clip["id"] = entry.id;
    clip["path"] = path;
    clip["name"] = lastComponent(path);
    clip["kind"] = entry.classification;
    clip["deviceId"] = deviceId.empty() ? Json() : Json(deviceId);
    clip["durationSec"] = durationSec;
    clip["codec"] = codecOf(entry);
    const auto fps = entry.video() ? entry.video()->frameRate : std::nullopt;
    clip["fps"] = fps ? Json(*fps) : Json();
    clip["channels"] = entry.audio() ? entry.audio()->channels.value_or(0) : 0;
    clip["timecode"] = timecode.empty() ? Json() : Json(timecode);
    clip["sizeBytes"] = std::isfinite(entry.size) ? Json(entry.size) : Json();
    clip["hasAudio"] = hasAudio;
    clips.push_back(std::move(clip));
  }

  int unreadableFolders = 0;
  int unsupportedNames = 0;  // files whose names are not UTF-8, one error each
  for (const Json& error : memberOr(report, "errors", kEmptyList)) {
    if (json_read::textOr(error, "code") == "DIRECTORY_UNREADABLE") ++unreadableFolders;
    if (json_read::textOr(error, "code") == "unsupported-name") ++unsupportedNames;
  }
  if (unreadableFolders > 0) messages.emplace_back("folder-unreadable", unreadableFolders);
  if (unsupportedNames > 0) messages.emplace_back("unsupported-name", unsupportedNames);

  int cameras = 0, recorders = 0;
  Json deviceList = Json::array();
  for (const Json& device : devices.is_array() ? devices : kEmptyList) {
    const std::string kind = json_read::textOr(device, "kind");
    if (kind == "video") ++cameras;
    if (kind == "audio") ++recorders;
    const std::string id = json_read::textOr(device, "id");
    auto it = std::find_if(deviceCounts.begin(), deviceCounts.end(), [&](const auto& d) { return d.first == id; });
    Json row;
    row["id"] = id;
    row["kind"] = kind;
    row["title"] = json_read::textOr(device, "title");
    row["count"] = it == deviceCounts.end() ? 0 : it->second;
    deviceList.push_back(std::move(row));
  }

  Json summary;
  summary["roots"] = roots;
  summary["rootName"] = memberOr(report, "rootName", Json(""));
  summary["folderCount"] = manyRoots ? listedRoots.size() : 1;
  summary["files"] = files;
  summary["cameras"] = cameras;
  summary["recorders"] = recorders;
  summary["timecodeDevices"] = timecodeDevices.size();
  summary["timecodeClips"] = timecodeClips;
  summary["noAudio"] = noAudio;
  summary["footageSec"] = footageSec;
  Json messageList = Json::array();
  for (const auto& [code, count] : messages) messageList.push_back(Json{{"code", code}, {"count", count}});
  summary["messages"] = std::move(messageList);
  summary["skipped"] = std::move(skipped);
  summary["devices"] = std::move(deviceList);
  summary["clips"] = std::move(clips);
  return summary;
}

}  // namespace corvanite::timeline
