/*
 * Lays the media files of a folder inventory out as a sequence, with a track per device, starts
 * from the capture clock and a frame rate chosen by footage, and derives device, session and
 * channel settings for planning sources from the same kind of report. File paths link the two
 * halves: the scan puts an entry's absolute path on its clip, and the options find an entry again
 * by a source's media or placement path. Both refuse a report of another schema, or one without
 * entries or groups, before doing any work.
 */
#include "engine/core/plan-adapters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/base/clean-text.h"
#include "engine/base/folder-ingest-clock.h"
#include "engine/base/folder-ingest-entry.h"
#include "engine/base/hashing.h"
#include "engine/base/rounding.h"
#include "engine/base/sequence-rate.h"
#include "engine/core/solve.h"

namespace corvanite::plan {
namespace {

constexpr const char* kSchema = "corvanite-sync-folder-inventory";
// Start times and the frame length are both scaled by this, so they can be compared with each
// other.
constexpr double kTicksPerSecond = 254'016'000'000.0;

using folder_ingest::InventoryEntry;
using folder_ingest::InventoryReport;
using folder_ingest::ReportDevice;

Failure badInventory(const std::string& detail) { return Failure{"BAD_INVENTORY", detail}; }


// Both slash kinds end a folder, so "A\B/c.mov" gives "c.mov". A path that ends in a slash gives
// an empty name.
std::string lastSegment(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Going through an integer prints all the digits with no exponent or decimals: 1.5 seconds of
// ticks becomes "381024000000".
std::string ticksText(double value) { return std::to_string(static_cast<long long>(jsRound(value))); }

bool ofThisSchema(const InventoryReport& report) { return report.schema.value_or("") == kSchema; }

// The report's devices; none when it lists none.
const std::vector<ReportDevice>& devicesOf(const InventoryReport& report) {
  // The function returns a reference, so the empty list has to outlive the call.
  static const std::vector<ReportDevice> kNone;
  return report.groups && report.groups->devices ? *report.groups->devices : kNone;
}

}  // namespace

Expected<AnalysisScan> analysisScan(const InventoryReport& report, const std::string& clipOrder) {
  if (!ofThisSchema(report)) return badInventory("not an inventory report");
  if (!report.entriesListed || !report.groups) return badInventory("report without entries or groups");

  const std::string rootName = cleanText(report.rootName.value_or(""), 120);
  // The entries as the scan wrote them: each reads back to the same text.
  const std::string digest = sha256Hex(toJsonText(folder_ingest::entriesToJson(report.entries)));
  const std::vector<InventoryEntry>& inventory = report.entries;

  // Device tracks, in the report's device order.
  struct Device {
    std::string kind;
    // -1 means the device has no track of that sort. A device of neither kind keeps both at -1.
    int videoTrack = -1, audioTrack = -1;
  };
  std::map<std::string, Device> devices;
  int cameras = 0, recorders = 0;
  for (const ReportDevice& d : devicesOf(report)) {
    const std::string& id = d.id;
    // Empty and repeated ids are passed over before the counters move, so track numbers have no
    // gaps and the first listing wins. Camera A, recorder R and camera B get video 0, audio 0 and
    // video 1.
    if (id.empty() || devices.count(id)) continue;
    Device dev;
    dev.kind = d.kind;
    if (dev.kind == "video") dev.videoTrack = cameras++;
    else if (dev.kind == "audio") dev.audioTrack = recorders++;
    devices[id] = dev;
  }

  struct Row {
    // Points into the report's entries, which are not changed while the rows are in use.
    const InventoryEntry* entry;
    std::string deviceId, kind, path;
  };
  std::vector<Row> rows;
  // Filled in step with `rows`, because `starts[k]` is later taken as the start of `rows[k]`.
  std::vector<folder_ingest::CaptureRow> clockRows;
  for (const InventoryEntry& e : inventory) {
    if (!e.isMedia()) continue;
    rows.push_back(Row{&e, e.deviceId.value_or(""), e.classification, e.absolutePath});
    clockRows.push_back(folder_ingest::CaptureRow{rows.back().deviceId, e.durationSec(), e.creationTime()});
  }
  const std::vector<double> starts = folder_ingest::captureClockStarts(clockRows, clipOrder == "name");

  // Frame rate: the rate with the most camera footage.
  std::vector<std::pair<double, double>> footage;  // rate, seconds; first-met order
  for (const InventoryEntry& e : inventory) {
    if (!e.isMedia() || e.classification != "video") continue;
    const double rate = e.video() ? e.video()->frameRate.value_or(kNaN) : kNaN;
    if (!isValidRate(rate, 240)) continue;
    const double d = e.durationSec().value_or(kNaN);
    auto it = std::find_if(footage.begin(), footage.end(), [&](const auto& f) { return f.first == rate; });
    // A file of unknown length still enters its rate, with 0 seconds. Rates are compared exactly,
    // so 29.97 and 30000/1001 are counted apart.
    if (it == footage.end()) footage.emplace_back(rate, std::isfinite(d) ? d : 0.0);
    else it->second += std::isfinite(d) ? d : 0.0;
  }
  double fps = kDefaultSequenceFps;
  // Starting below zero lets a rate with 0 seconds replace the default. The strict comparison
  // keeps the first-met rate on a tie: 600 seconds each at 25 and 50 gives 25.
  double most = -1;
  for (const auto& [rate, sec] : footage)
    if (sec > most) {
      most = sec;
      fps = rate;
    }

  Json clips = Json::array(), external = Json::array();
  // Next clip index on each track, counted in row order and not by start time.
  std::map<int, int> perTrack;
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& r = rows[k];
    auto dev = devices.find(r.deviceId);
    const std::string name = lastSegment(r.path);
    const double d = r.entry->durationSec().value_or(kNaN);
    // A missing, zero or negative length becomes 1 second, so that the clip's end lies after its
    // start.
    const double start = starts[k], dur = std::isfinite(d) && d > 0 ? d : 1.0;
    if (r.kind == "video") {
      // A clip whose device is unknown or has no video track goes on track 0.
      const int track = dev != devices.end() && dev->second.videoTrack >= 0 ? dev->second.videoTrack : 0;
      // k runs over both kinds of row, so the ids may go fv0, fa1, fv2.
      clips.push_back(Json{{"id", "fv" + std::to_string(k)},
                           {"trackIndex", track},
                           {"clipIndex", perTrack[track]++},
                           {"name", name},
                           {"mediaPath", r.path},
                           {"placementPath", r.path},
                           {"sourceKey", r.path},
                           {"analysisShiftSec", 0},
                           {"nodeId", r.entry->id},
                           {"startTicks", ticksText(start * kTicksPerSecond)},
                           {"startSec", start},
                           {"endSec", start + dur},
                           {"inSec", 0},
                           {"outSec", dur},
                           {"motion", Json{{"ok", true}, {"params", Json::array()}}}});
    } else {
      const int audioTrack = dev != devices.end() && dev->second.audioTrack >= 0 ? dev->second.audioTrack : 0;
      // Recorder tracks follow one track per camera: with two cameras, the first recorder is on
      // audio track 2 and the second on 3.
      const int track = cameras + audioTrack;
      external.push_back(Json{{"id", "fa" + std::to_string(k)},
                              {"trackIndex", track},
                              {"clipIndex", perTrack[track]++},
                              {"name", name},
                              {"mediaPath", r.path},
                              {"nodeId", r.entry->id},
                              {"startSec", start},
                              {"endSec", start + dur},
                              {"inSec", 0},
                              {"outSec", dur}});
    }
  }

  // The id comes from the digest of the entries, so an unchanged inventory gets the same sequence
  // id again. At 25 fps `frameTicks` is "10160640000". At least one video track is reported,
  // because track 0 is the fallback for clips without a known camera.
  return readAnalysisScan(Json{{"ok", true},
              {"projectPath", ""},
              {"projectName", ""},
              {"sequenceId", "folder-preview-" + digest.substr(0, 16)},
              {"sequenceName", "Folder preview - " + rootName},
              {"fps", fps},
              {"frameTicks", ticksText(kTicksPerSecond / fps)},
              {"videoTracks", std::max(1, cameras)},
              {"audioTracks", std::max(1, cameras + recorders)},
              {"emptyVideoTracks", Json::array()},
              {"emptyAudioTracks", Json::array()},
              {"audio", Json::array()},
              {"skipped", Json::array()},
              {"lockedTracks", Json::array()},
              {"clips", clips},
              {"externalAudio", external}});
}

namespace {

// Cuts at the last dot alone, so "a/C0001.part.MP4" gives "C0001.part".
std::string stem(const std::string& path) {
  const std::string name = lastSegment(path);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// One numbered series: every name ends in digits after one common prefix.
bool numberedSeries(const std::vector<std::string>& names) {
  // Unset until the first name is seen, because a name made of digits alone has a valid empty
  // prefix.
  std::optional<std::string> prefix;
  for (const std::string& n : names) {
    size_t cut = n.size();
    while (cut > 0 && std::isdigit(static_cast<unsigned char>(n[cut - 1]))) --cut;
    if (cut == n.size()) return false;
    // Compared in lower case: "Clip001" and "CLIP002" are one series, "A001" and "B002" are not.
    std::string p = n.substr(0, cut);
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (prefix && *prefix != p) return false;
    prefix = p;
  }
  return true;
}

}  // namespace

Expected<PlanOptions> devicePlanOptions(const InventoryReport& report, const std::vector<PlanningSource>& sources) {
  if (!ofThisSchema(report)) return badInventory("not an inventory report");
  if (!report.entriesListed || !report.groups || !report.groups->devices)
    return badInventory("report without entries or devices");
  const std::vector<ReportDevice>& devList = *report.groups->devices;
  std::set<std::string> devices;
  for (const ReportDevice& d : devList) {
    // The scan tolerates such a device, but here it fails the call, since the settings below treat
    // a device as either a camera or a recorder.
    if (d.id.empty() || (d.kind != "video" && d.kind != "audio")) return badInventory("device without id or kind");
    devices.insert(d.id);
  }
  const std::vector<InventoryEntry>& inventory = report.entries;
  // If two media entries share a path, `emplace` keeps the first.
  std::map<std::string, const InventoryEntry*> byPath;
  for (const InventoryEntry& e : inventory)
    if (e.isMedia()) byPath.emplace(e.absolutePath, &e);

  PlanOptions out;
  std::set<std::string> referenced;
  for (const PlanningSource& s : sources) {
    const std::string& id = s.id;
    const InventoryEntry* entry = nullptr;
    // The media path is tried first, and the placement path only if that finds no entry.
    for (const auto* path : {&s.mediaPath, &s.placementPath}) {
      // A missing path is looked up as a lone newline, which no absolute path equals, so it finds
      // nothing.
      auto it = byPath.find(path->value_or("\n"));
      if (it != byPath.end()) {
        entry = it->second;
        break;
      }
    }
    const std::string dev = entry ? entry->deviceId.value_or("") : "";
    // The device must also be in the report's own list. The first source that fails ends the call,
    // and no partial options are returned.
    if (!entry || !devices.count(dev))
      return Failure{"FOLDER_DEVICE_MAPPING_INCOMPLETE", "source " + id + " has no included entry or device"};
    out.deviceKeyBySourceId.set(id, dev);
    const std::string sess = entry->sessionId.value_or("");
    out.sessionIdBySourceId.set(id, sess.empty() ? "unknown" : sess);
    out.channelIdBySourceId.set(id, entry->classification == "video" ? "embedded" : "mix");
    referenced.insert(dev);
  }

  // Kept apart so that cameras come before recorders: R1, C1, R2, C2 in the report becomes C1, C2,
  // R1, R2.
  std::vector<std::string> cameraOrder, recorderOrder;
  for (const ReportDevice& d : devList) {
    const std::string& id = d.id;
    // Devices that no source uses are left out, and a label already set marks a repeated id as
    // done.
    if (!referenced.count(id) || out.deviceLabelByKey.find(id)) continue;
    const bool camera = d.kind == "video";
    const std::string& title = d.title;
    out.deviceLabelByKey.set(id, !title.empty() ? title : camera ? "מצלמה" : "מקליט");
    out.contentModeByDeviceKey.set(id, "linear");
    (camera ? cameraOrder : recorderOrder).push_back(id);
    if (!camera) continue;
    std::vector<std::string> names;
    size_t timed = 0;
    // Looks at all the device's media in the inventory, including files that no source refers to.
    for (const InventoryEntry& e : inventory) {
      if (!e.isMedia() || e.deviceId.value_or("") != id) continue;
      names.push_back(stem(e.absolutePath.empty() ? e.relativePath : e.absolutePath));
      if (e.probe && folder_ingest::readCaptureTimeMs(e.creationTime())) ++timed;
    }
    // A camera's order is known if all its files have a readable capture time, if it has fewer
    // than two files, or if the names form a series. Of C0001, C0002 and C0003 with two timed, the
    // names settle it; with one called "intro" instead, the camera is listed as unordered.
    const bool ordered = timed == names.size() || names.size() < 2 || numberedSeries(names);
    if (!ordered) out.unorderedDevices.push_back(id);
  }
  out.deviceOrder = cameraOrder;
  out.deviceOrder.insert(out.deviceOrder.end(), recorderOrder.begin(), recorderOrder.end());
  return out;
}

}  // namespace corvanite::plan
