/*
 * Places each worker stage line on one shared progress track and condenses a scan report into
 * counts and rows. A line's stage becomes a label, the label selects a band, and the line's
 * fraction sets the point inside it; the forwarder then compares that point with the value shown
 * so far, so one instance serves one run and lines must reach it in order. The report is walked
 * entry by entry first, tallying clips per device, because the device rows built afterwards look
 * those tallies up.
 */
#include "engine/timeline/timeline-progress.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "engine/base/folder-ingest-entry.h"
#include "engine/base/json-read.h"

namespace corvanite::timeline {
namespace {

struct StageLabel {
  std::string_view stage;
  std::string_view label;
};

// Several stages may share a label and so a band. Each label needs a row in `kBands`: one without
// it lands on the fixed band [0.5, 0.5], where its fraction has no effect.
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

// Bands may overlap: "correcting", "verifying" and "rematching" start at 0.84 together. Going from
// a full "correcting" (0.9) to the start of "verifying" maps back to 0.84, a drop the forwarder
// replaces with a small step.
constexpr Band kBands[] = {
    {"starting", 0, 0.01},       {"reading", 0.01, 0.02},  {"decoding", 0.02, 0.45},
    {"cache", 0.45, 0.46},       {"candidates", 0.46, 0.48}, {"matching", 0.48, 0.74},
    {"rescuing", 0.74, 0.82},    {"drift", 0.82, 0.84},    {"correcting", 0.84, 0.9},
    {"verifying", 0.84, 0.93},   {"rematching", 0.84, 0.9}, {"clock", 0.9, 0.93},
    {"grouping", 0.93, 0.96},    {"tracks", 0.96, 0.99},   {"ready", 1, 1},
};

// Below 1, so that lines without advance cannot creep to a bar that looks finished.
constexpr double kCreepCeiling = 0.985;
constexpr std::size_t kSkippedNamed = 500;
constexpr double kCreepShare = 0.015;

// Marks a value that was sent but is no number, as distinct from nullopt for a key that was not
// sent.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Not for NaN, for which std::clamp has no defined result; `fractionOf` tests its quotient's input
// first.
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// A sent fraction wins over the counts. Without one, done 5 of total 10 gives 0.5, and clamping
// keeps a count beyond its total inside the band.
double fractionOf(const WorkerStageLine& line, const std::string& label) {
  if (line.fraction) return clamp01(*line.fraction);
  const double total = line.total.value_or(kNaN);
  if (!std::isnan(total) && total > 0) {
    // `progress` stands in only when `done` was not sent at all. A `done` sent as a non-number
    // stays NaN, and so does the result, which the forwarder treats as no advance.
    const double done = line.done ? *line.done : line.progress.value_or(kNaN);
    return std::isnan(done) ? kNaN : clamp01(done / total);
  }
  // With no usable total there is nothing to divide by, so the line sits at the start of its band;
  // a zero total ends here too.
  return label == "ready" ? 1.0 : 0.0;
}

// Present when the line has the key; NaN when its value is not a finite number.
std::optional<double> numberAsSent(const Json& line, std::string_view key) {
  if (!json_read::find(line, key)) return std::nullopt;
  return json_read::finiteOr(line, key, kNaN);
}

Json numberOrNull(const std::optional<double>& value) { return value ? Json(*value) : Json(); }
Json textOrNull(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

// Callers check for an array first. Elements that are not text are dropped, so the result can be
// shorter than the list.
std::vector<std::string> texts(const Json& list) {
  std::vector<std::string> out;
  for (const Json& v : list) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// A path ending in a slash gives an empty name, hence the trimming of roots before this is called
// on them.
std::string lastComponent(const std::string& path) {
  const auto cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A skipped file as the user finds it on disk: in a scan of several folders the
// report's paths begin with a numbered folder ("01-CamA/…") that exists
// nowhere, so the name is the dropped folder's own name and the path inside it.
std::string shownPath(const folder_ingest::InventoryEntry& entry, const std::vector<std::string>& roots) {
  const std::string* best = nullptr;
  for (const std::string& root : roots) {
    const std::string base = root.size() > 1 && root.back() == '/' ? root.substr(0, root.size() - 1) : root;
    // The slash test makes the match end on a folder boundary: "/m/Cam1" does not claim
    // "/m/Cam10/a.mp4". The size test before it keeps the index in range. Of nested roots the
    // longest wins, so the name starts at the innermost folder.
    if (entry.absolutePath.size() > base.size() && entry.absolutePath.compare(0, base.size(), base) == 0 &&
        entry.absolutePath[base.size()] == '/' && (!best || base.size() > best->size()))
      best = &root;
  }
  if (!best) return entry.relativePath.empty() ? lastComponent(entry.absolutePath) : entry.relativePath;
  const std::string base = best->size() > 1 && best->back() == '/' ? best->substr(0, best->size() - 1) : *best;
  // Skips the separator as well: root "/m/CamA" and file "/m/CamA/day/a.mp4" leave "day/a.mp4",
  // shown as "CamA/day/a.mp4".
  const std::string inside = entry.absolutePath.substr(base.size() + 1);
  const std::string folder = lastComponent(base);
  return folder.empty() ? inside : folder + "/" + inside;
}

// The first non-empty codec of the picture and the sound.
std::optional<std::string> codecOf(const folder_ingest::InventoryEntry& entry) {
  if (entry.video() && !entry.video()->codec.empty()) return entry.video()->codec;
  if (entry.audio() && !entry.audio()->codec.empty()) return entry.audio()->codec;
  return std::nullopt;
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

WorkerStageLine readWorkerStageLine(const Json& line) {
  WorkerStageLine out;
  out.stage = json_read::textOr(line, "stage");
  // A non-finite fraction reads as absent here, which lets `fractionOf` fall back to the counts.
  out.fraction = json_read::finiteNumber(line, "fraction");
  out.progress = json_read::finiteNumber(line, "progress");
  out.done = numberAsSent(line, "done");
  out.total = numberAsSent(line, "total");
  out.tMs = numberAsSent(line, "tMs");
  out.file = json_read::text(line, "file");
  out.phase = json_read::text(line, "phase");
  return out;
}

Json toJson(const ProgressLine& line) {
  Json out;
  out["stage"] = line.stage;
  out["raw"] = line.raw;
  out["progress"] = line.progress;
  // The key is left out when the worker did not send it, whereas a sent non-number still gets its
  // key.
  if (line.done) out["done"] = *line.done;
  if (line.total) out["total"] = *line.total;
  out["file"] = textOrNull(line.file);
  out["phase"] = textOrNull(line.phase);
  if (line.tMs) out["tMs"] = *line.tMs;
  return out;
}

ProgressLine mapStage(const WorkerStageLine& workerLine) {
  ProgressLine mapped;
  mapped.raw = workerLine.stage;
  mapped.stage = stageLabel(workerLine.stage);
  const auto [from, to] = stageBand(mapped.stage);
  // Linear within the band: "matching" at 0.5 gives 0.48 + 0.26 * 0.5 = 0.61. A NaN fraction makes
  // the progress NaN.
  mapped.progress = from + (to - from) * fractionOf(workerLine, mapped.stage);
  mapped.done = workerLine.done;
  mapped.total = workerLine.total;
  mapped.file = workerLine.file;
  mapped.phase = workerLine.phase;
  mapped.tMs = workerLine.tMs;
  return mapped;
}

ProgressLine ProgressForwarder::forward(ProgressLine line) {
  if (line.stage == "ready") {
    shown_ = 1;
    return line;
  }
  // NaN, an equal value and a lower one all fail this test and take the creep step below.
  if (std::isfinite(line.progress) && line.progress > shown_) {
    shown_ = line.progress;
    return line;
  }
  // Covers 1.5 % of the distance left to the ceiling, so steps shrink as it nears: from 0.485 the
  // next value is 0.485 + 0.5 * 0.015 = 0.4925.
  shown_ = std::min(kCreepCeiling, shown_ + (kCreepCeiling - shown_) * kCreepShare);
  line.progress = shown_;
  return line;
}

InventorySummary readInventorySummary(const Json& report) {
  InventorySummary summary;
  const Json& selectedRoots = json_read::member(report, "selectedRoots");
  const Json& listedRoots = json_read::member(report, "roots");
  const bool manyRoots = listedRoots.is_array();
  // The selected roots take precedence for the list of names, while `folderCount` below follows
  // `roots` alone, so the two can differ in length.
  if (selectedRoots.is_array()) {
    summary.roots = texts(selectedRoots);
  } else if (manyRoots) {
    summary.roots = texts(listedRoots);
  } else if (auto root = json_read::text(report, "root")) {
    summary.roots.push_back(*root);
  }
  summary.rootName = json_read::textOr(report, "rootName");
  summary.folderCount = manyRoots ? listedRoots.size() : 1;

  std::set<std::string> timecodeDevices;
  std::vector<std::pair<std::string, int>> deviceCounts;
  // A linear search over a vector rather than a map, so that messages keep the order in which
  // their reasons first occur.
  auto countOnce = [](auto& counts, const std::string& key) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == key; });
    if (it == counts.end()) {
      counts.emplace_back(key, 1);
    } else {
      ++it->second;
    }
  };
  std::vector<std::pair<std::string, int>> messages;

  for (const auto& entry : folder_ingest::reportEntries(report)) {
    if (!entry.isMedia()) {
      const std::string reason = entry.reason.empty() ? "skipped" : entry.reason;
      // Counted before the cap on names applies, so a message's count can exceed the number of
      // files listed for it.
      countOnce(messages, reason);
      // Named so the window can list them; a card dump's thousands of system files are only counted.
      const std::string name = manyRoots ? shownPath(entry, texts(listedRoots))
                               : entry.relativePath.empty() ? lastComponent(entry.absolutePath)
                                                            : entry.relativePath;
      if (!name.empty() && summary.skipped.size() < kSkippedNamed) summary.skipped.push_back({name, reason});
      continue;
    }
    ++summary.files;
    const std::string timecode = entry.timecode();
    const std::string deviceId = entry.deviceId.value_or("");
    const double durationSec = entry.durationSec().value_or(0);
    const bool hasAudio = entry.audio() != nullptr;
    if (!timecode.empty()) {
      ++summary.timecodeClips;
      // A set, so a device with many timecoded clips counts once, while `timecodeClips` counts
      // each of them.
      timecodeDevices.insert(deviceId);
    }
    // Limited to video, the one class where missing sound is counted.
    if (entry.classification == "video" && !hasAudio) ++summary.noAudio;
    // A clip of unknown duration adds 0, so the sum can fall short of the real footage.
    summary.footageSec += durationSec;
    if (!deviceId.empty()) countOnce(deviceCounts, deviceId);

    InventorySummary::Clip clip;
    clip.id = entry.id;
    clip.path = entry.absolutePath;
    clip.name = lastComponent(entry.absolutePath);
    clip.kind = entry.classification;
    if (!deviceId.empty()) clip.deviceId = deviceId;
    clip.durationSec = durationSec;
    clip.codec = codecOf(entry);
    clip.fps = entry.video() ? entry.video()->frameRate : std::nullopt;
    clip.channels = entry.audio() ? entry.audio()->channels.value_or(0) : 0;
    if (!timecode.empty()) clip.timecode = timecode;
    if (std::isfinite(entry.size)) clip.sizeBytes = entry.size;
    clip.hasAudio = hasAudio;
    summary.clips.push_back(std::move(clip));
  }
  summary.timecodeDevices = timecodeDevices.size();

  int unreadableFolders = 0;
  int unsupportedNames = 0;  // files whose names are not UTF-8, one error each
  for (const Json& error : json_read::list(report, "errors")) {
    if (json_read::textOr(error, "code") == "DIRECTORY_UNREADABLE") ++unreadableFolders;
    if (json_read::textOr(error, "code") == "unsupported-name") ++unsupportedNames;
  }
  // Appended after the skip reasons, and only when something was counted, so a clean scan gets no
  // zero rows.
  if (unreadableFolders > 0) messages.emplace_back("folder-unreadable", unreadableFolders);
  if (unsupportedNames > 0) messages.emplace_back("unsupported-name", unsupportedNames);
  for (const auto& [code, count] : messages) summary.messages.push_back({code, count});

  // Rows come from the report's groups, not from the entries: a device id found only on clips gets
  // no row. Kinds other than "video" and "audio" are listed but counted as neither camera nor
  // recorder.
  for (const Json& device : json_read::list(json_read::member(report, "groups"), "devices")) {
    InventorySummary::Device row;
    row.id = json_read::textOr(device, "id");
    row.kind = json_read::textOr(device, "kind");
    row.title = json_read::textOr(device, "title");
    if (row.kind == "video") ++summary.cameras;
    if (row.kind == "audio") ++summary.recorders;
    // Needs the finished entry loop; a grouped device without media clips gets 0.
    auto it = std::find_if(deviceCounts.begin(), deviceCounts.end(), [&](const auto& d) { return d.first == row.id; });
    row.count = it == deviceCounts.end() ? 0 : it->second;
    summary.devices.push_back(std::move(row));
  }
  return summary;
}

Json toJson(const InventorySummary& summary) {
  Json out;
  out["roots"] = summary.roots;
  out["rootName"] = summary.rootName;
  out["folderCount"] = summary.folderCount;
  out["files"] = summary.files;
  out["cameras"] = summary.cameras;
  out["recorders"] = summary.recorders;
  out["timecodeDevices"] = summary.timecodeDevices;
  out["timecodeClips"] = summary.timecodeClips;
  out["noAudio"] = summary.noAudio;
  out["footageSec"] = summary.footageSec;
  out["messages"] = json_read::writeList(summary.messages, [](const auto& m) {
    return Json{{"code", m.code}, {"count", m.count}};
  });
  out["skipped"] = json_read::writeList(summary.skipped, [](const auto& s) {
    return Json{{"name", s.name}, {"code", s.code}};
  });
  out["devices"] = json_read::writeList(summary.devices, [](const auto& d) {
    return Json{{"id", d.id}, {"kind", d.kind}, {"title", d.title}, {"count", d.count}};
  });
  out["clips"] = json_read::writeList(summary.clips, [](const InventorySummary::Clip& c) {
    Json clip;
    clip["id"] = c.id;
    clip["path"] = c.path;
    clip["name"] = c.name;
    clip["kind"] = c.kind;
    clip["deviceId"] = textOrNull(c.deviceId);
    clip["durationSec"] = c.durationSec;
    clip["codec"] = textOrNull(c.codec);
    clip["fps"] = numberOrNull(c.fps);
    // Unlike `fps`, an unknown channel count is written as 0, the same as for no sound; `hasAudio`
    // tells them apart.
    clip["channels"] = c.channels;
    clip["timecode"] = textOrNull(c.timecode);
    clip["sizeBytes"] = numberOrNull(c.sizeBytes);
    clip["hasAudio"] = c.hasAudio;
    return clip;
  });
  return out;
}

}  // namespace corvanite::timeline
