/*
 * Sorts media entries into devices, days and sessions. The grouping first finds the folder path
 * that all media share, then builds each entry's device key from a merge hint, or from metadata
 * and folder names, and collects the entries in maps under their keys. Devices whose recordings
 * overlap in time are split afterwards, which also rewrites the entries' device ids, so these are
 * final only when groupEntries returns. Renaming the root devices and writing JSON work on the
 * finished groups.
 */
#include "engine/media/folder-ingest-devices.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <regex>
#include <string_view>

#include "engine/base/clean-text.h"
#include "engine/base/folder-ingest-clock.h"
#include "engine/base/hashing.h"

namespace corvanite::folder_ingest {
namespace {

constexpr std::size_t kTitleMax = 160;
constexpr std::size_t kPathMax = 240;
// Files that overlap by up to two seconds still count as recorded one after the other.
constexpr double kLaneSlackMs = 2000;
constexpr int kMaxLanes = 4;

// Bytes outside A to Z pass unchanged, so UTF-8 names, such as the Hebrew ones below, stay intact.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Empty parts are dropped: /a//b/ gives a and b.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto cut = path.find('/', start);
    const auto end = cut == std::string::npos ? path.size() : cut;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return parts;
}

// Names that come from a card's layout and say nothing of the device. Clip may be followed only by
// digits: CLIP001 and clip match, clips does not.
bool isStructural(const std::string& segment) {
  const std::string s = lowerAscii(segment);
  if (s.rfind("clip", 0) == 0 &&
      std::all_of(s.begin() + 4, s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  static const std::array<std::string_view, 6> kNames = {"dcim", "private", "xdroot", "contents", "avchd", "bpav"};
  return std::find(kNames.begin(), kNames.end(), s) != kNames.end();
}

// Names too common to tell devices apart, for which the folder below makes the better title. Any
// kind other than video is compared with the recorder names.
bool isGeneric(const std::string& segment, const std::string& kind) {
  const std::string s = lowerAscii(segment);
  static const std::array<std::string_view, 9> kCamera = {
      "camera", "cameras", "camera original", "camera originals", "video", "footage", "media", "מצלמות",
      "מצלמות ראשיות"};
  static const std::array<std::string_view, 10> kRecorder = {
      "audio", "audio backup", "sound", "recorder", "recorders", "mic", "mics", "נקים", "נקים גיבוי", "הקלטות"};
  if (kind == "video") return std::find(kCamera.begin(), kCamera.end(), s) != kCamera.end();
  return std::find(kRecorder.begin(), kRecorder.end(), s) != kRecorder.end();
}

struct FolderEvidence {
  std::string title, folder, path;
};

FolderEvidence folderEvidence(const std::vector<std::string>& segments, std::size_t commonCount,
                              const std::vector<std::string>& common, const std::string& kind) {
  // Folder segments below the common folder (the file name dropped).
  std::vector<std::string> folders;
  if (segments.size() > 1) {
    // With Shoot as the common folder, the video Shoot/Cameras/A/DCIM/1.mp4 leaves Cameras, A and
    // DCIM. DCIM is structural, so the folder is Cameras, the path is Cameras / A, and the title
    // is A because Cameras is generic.
    for (std::size_t i = std::min(commonCount, segments.size() - 1); i + 1 < segments.size(); ++i) {
      folders.push_back(segments[i]);
    }
  }
  // Files lying directly in the shared folder are named after that folder.
  if (folders.empty() && !common.empty()) folders.push_back(common.back());
  std::vector<std::string> kept;
  for (auto& segment : folders) {
    if (!isStructural(segment)) kept.push_back(segment);
  }
  // The word root is a marker that nameRootDevices later replaces with the scanned folder's name.
  if (kept.empty()) return {"root", "root", "root"};
  FolderEvidence evidence;
  evidence.folder = cleanText(kept[0], kTitleMax);
  evidence.title = cleanText(isGeneric(kept[0], kind) && kept.size() > 1 ? kept[1] : kept[0], kTitleMax);
  evidence.path = cleanText(kept.size() > 1 ? kept[0] + " / " + kept[1] : kept[0], kPathMax);
  return evidence;
}

std::string joinNonEmpty(std::initializer_list<const std::string*> parts) {
  std::string out;
  for (const std::string* part : parts) {
    if (part->empty()) continue;
    if (!out.empty()) out += ' ';
    out += *part;
  }
  return out;
}

// Cameras often write the maker into the model too ("Canon" + "Canon EOS 5D
// Mark III"): the maker is said once.
std::string cameraIdentity(const std::string& make, const std::string& model, const std::string& serial) {
  const std::string lowMake = lowerAscii(make);
  const std::string lowModel = lowerAscii(model);
  // The maker must be a whole word at the start of the model: Canon matches Canon EOS but not
  // CanonX.
  const bool modelNamesMaker = !make.empty() && lowModel.starts_with(lowMake) &&
                               (lowModel.size() == lowMake.size() || lowModel[lowMake.size()] == ' ');
  static const std::string none;
  return joinNonEmpty({modelNamesMaker ? &none : &make, &model, &serial});
}

// The id is derived from the key alone, so a later scan that builds the same key gets the same id.
// Any change to how keys are built changes the ids.
std::string deviceIdOf(const std::string& key) { return "dev-" + sha256Hex(key).substr(0, 16); }
std::string sessionIdOf(const std::string& key) { return "session-" + sha256Hex(key).substr(0, 16); }

std::string topFolderOf(const std::vector<std::string>& segments) {
  return segments.size() > 1 ? segments.front() : "root";
}

// Prefers the creation time in the metadata and falls back on the file's modification time. Days
// are cut at UTC midnight, so an evening's shoot can fall into two days.
std::string dayOf(const InventoryEntry& entry) {
  if (entry.probe) {
    if (auto ms = readDateMs(entry.probe->metadata.creationTime)) return utcDay(*ms);
  }
  return utcDay(entry.mtimeMs);
}

struct Timed {
  std::size_t member;  // position in the device's sourceIds
  double startMs;
  double endMs;
};

// Gives a window only for a positive, finite length. Without a creation time, a file modified at
// 100000 ms that lasts 30 s spans 70000 to 100000. Files with no window take no part in the
// overlap test.
std::optional<Timed> timingOf(const InventoryEntry& entry, std::size_t member) {
  std::optional<double> start;
  std::optional<double> durationSec;
  if (entry.probe) {
    durationSec = entry.probe->durationSec;
    start = readDateMs(entry.probe->metadata.creationTime);
  }
  if (durationSec && !std::isfinite(*durationSec)) durationSec.reset();
  // A recorder finishes writing a file when the take ends: mtime is the end.
  if (!start && entry.mtimeMs > 0 && durationSec) start = entry.mtimeMs - *durationSec * 1000;
  if (!start || !durationSec || *durationSec <= 0) return std::nullopt;
  return Timed{member, *start, *start + *durationSec * 1000};
}

// Splits devices whose members' recording windows overlap into lanes.
void splitOverlaps(std::vector<InventoryDevice>& devices, std::vector<InventoryEntry>& entries,
                   const std::unordered_map<std::string, std::size_t>& indexById) {
  // Collected apart, because appending to devices inside the loop could invalidate the reference
  // in use and would visit the new devices too.
  std::vector<InventoryDevice> added;
  for (auto& device : devices) {
    std::vector<Timed> timed;
    std::vector<std::string> untimed;
    for (std::size_t m = 0; m < device.sourceIds.size(); ++m) {
      const auto& entry = entries[indexById.at(device.sourceIds[m])];
      if (auto t = timingOf(entry, m)) {
        timed.push_back(*t);
      } else {
        untimed.push_back(device.sourceIds[m]);
      }
    }
    if (timed.size() < 2) continue;
    // Stable: members with equal windows keep the order they were met in.
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
      if (a.startMs != b.startMs) return a.startMs < b.startMs;
      return a.endMs < b.endMs;
    });
    // Each file goes to the first lane that ends no more than the slack after the file's start,
    // else to a new lane. Windows of 0 to 60, 30 to 90 and 59 to 120 s take lanes 1, 2 and 1.
    std::vector<double> laneEnds;
    std::vector<std::vector<std::string>> lanes;
    for (const Timed& t : timed) {
      std::size_t lane = 0;
      while (lane < laneEnds.size() && laneEnds[lane] - kLaneSlackMs > t.startMs) ++lane;
      if (lane == laneEnds.size()) {
        laneEnds.push_back(t.endMs);
        lanes.emplace_back();
      } else {
        // Within the slack a short file can end before the lane does, so the lane's end must not
        // move back.
        laneEnds[lane] = std::max(laneEnds[lane], t.endMs);
      }
      lanes[lane].push_back(device.sourceIds[t.member]);
    }
    // Three files in two lanes are split, as 2 * 2 does not exceed 3 + 1; two files in two lanes
    // are not, as 4 exceeds 3. A device that fails the test stays whole.
    const auto laneCount = static_cast<int>(lanes.size());
    // Timestamps that make most files overlap are not capture times.
    if (laneCount < 2 || laneCount > kMaxLanes || laneCount * 2 > static_cast<int>(timed.size()) + 1) continue;

    // The first lane stays with the original device, which keeps its key and id, and files without
    // a window stay there too.
    std::vector<std::string> first = lanes[0];
    first.insert(first.end(), untimed.begin(), untimed.end());
    for (int n = 2; n <= laneCount; ++n) {
      InventoryDevice split;
      // The key counts from 1 and the title from 2: the second lane of Cam gets |split:1 and the
      // title Cam 2.
      split.key = device.key + "|split:" + std::to_string(n - 1);
      split.id = deviceIdOf(split.key);
      split.kind = device.kind;
      split.title = cleanText(device.title + " " + std::to_string(n), kTitleMax);
      split.evidence = device.evidence;
      split.evidence.splitFrom = device.id;
      split.evidence.splitReason = kSplitReasonOverlap;
      split.sourceIds = lanes[static_cast<std::size_t>(n - 1)];
      // The entries still carry the unsplit device's id, so they are repointed here to agree with
      // the new device's sourceIds.
      for (const auto& id : split.sourceIds) entries[indexById.at(id)].deviceId = split.id;
      added.push_back(std::move(split));
    }
    device.sourceIds = std::move(first);
  }
  for (auto& device : added) devices.push_back(std::move(device));
}

}  // namespace

std::string utcDay(double ms) {
  // Rounding down keeps times before 1970 in their own day: -1 ms gives 1969-12-31, where
  // truncation would give 1970-01-01. A non-finite time counts as 0.
  const auto days = static_cast<std::int64_t>(std::floor((std::isfinite(ms) ? ms : 0) / 86400000.0));
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// Replaces root only as the whole last part of a title, keeping a lane number. With the folder
// Shoot, Canon / root 2 becomes Canon / Shoot 2, while Canon root stays.
std::string nameFinalRoot(const std::string& title, const std::string& folderName) {
  static const std::regex kFinalRoot(R"((^|/ )root( [0-9]+)?$)");
  std::smatch m;
  if (!std::regex_search(title, m, kFinalRoot)) return title;
  // Joined by hand, since a regex replacement would read a $ in the folder name as a group
  // reference.
  return title.substr(0, static_cast<std::size_t>(m.position(0))) + m[1].str() + folderName + m[2].str();
}

// Keys and ids are left alone, so renaming does not break the links from entries to devices.
void nameRootDevices(InventoryGroups& groups, const std::string& folderName) {
  for (auto& device : groups.devices) {
    device.title = nameFinalRoot(device.title, folderName);
    if (device.evidence.devicePath == "root") device.evidence.devicePath = folderName;
  }
}

// Clears and refills the device, day and session of each entry, so it can run again on the same
// list. Entries that are not media end up with none of the three.
InventoryGroups groupEntries(std::vector<InventoryEntry>& entries, const MergeHintMap& hints) {
  // The container folder every included file shares.
  std::vector<std::string> common;
  // Tells "no media seen yet" from "nothing in common". An empty common alone could not, and a
  // later file would wrongly set it afresh.
  bool first = true;
  for (const auto& entry : entries) {
    if (!entry.isMedia()) continue;
    auto segments = splitPath(entry.relativePath);
    // Only folders are compared. With a single media file its entire folder becomes common, and
    // folderEvidence then falls back on the last segment.
    if (!segments.empty()) segments.pop_back();
    if (first) {
      common = std::move(segments);
      first = false;
      continue;
    }
    std::size_t n = 0;
    while (n < common.size() && n < segments.size() && common[n] == segments[n]) ++n;
    // Shoot/A/1.mp4 and Shoot/B/2.mp4 leave just Shoot.
    common.resize(n);
  }

  // Ordered maps make the order of the groups depend on their keys, while sourceIds inside a group
  // follow the order of the entries.
  std::map<std::string, InventoryDevice> devices;  // by key
  std::map<std::string, InventoryDay> days;
  std::map<std::string, InventorySession> sessions;
  // Needs unique ids: a repeated one would keep only its last position.
  std::unordered_map<std::string, std::size_t> indexById;

  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& entry = entries[i];
    entry.deviceId.reset();
    entry.day.reset();
    entry.sessionId.reset();
    if (!entry.isMedia()) continue;
    indexById[entry.id] = i;
    const auto segments = splitPath(entry.relativePath);
    const auto hint = hints.find(entry.id);
    const bool hinted = hint != hints.end();
    const FolderEvidence folder = folderEvidence(segments, common.size(), common, entry.classification);

    std::string key;
    std::string title;
    DeviceEvidence evidence;
    if (hinted) {
      title = hint->second.device.title.empty() ? folder.title : hint->second.device.title;
      // The classification leads the key, so a hint shared by video and audio files still gives
      // separate devices.
      key = entry.classification + "|merge:" + hint->second.device.key;
      evidence = hint->second.device.evidence;
      evidence.devicePath = hint->second.device.devicePath;
    } else {
      const EntryMetadata meta = entry.probe ? entry.probe->metadata : EntryMetadata{};
      const std::string identity = entry.classification == "video"
                                       ? cameraIdentity(meta.make, meta.model, meta.serial)
                                       : joinNonEmpty({&meta.originator, &meta.serial});
      if (identity.empty()) {
        title = folder.title;
      } else {
        // Without a serial, two units of one model look alike, so the folder is added to tell them
        // apart. With a serial, files from different folders join one device.
        title = meta.serial.empty() ? identity + " / " + folder.title : identity;
      }
      title = cleanText(title, kTitleMax);
      // Lower case lets titles that differ only in ASCII case share a device.
      key = entry.classification + "|" + lowerAscii(title);
      evidence.make = meta.make;
      evidence.model = meta.model;
      evidence.originator = meta.originator;
      evidence.folder = folder.folder;
      evidence.devicePath = folder.path;
    }

    auto [it, created] = devices.try_emplace(key);
    InventoryDevice& device = it->second;
    // Title and most evidence come from the first entry with this key, so the order of the entries
    // matters.
    if (created) {
      device.key = key;
      device.id = deviceIdOf(key);
      device.kind = entry.classification;
      device.title = title;
      device.evidence = evidence;
    }
    device.evidence.devicePath = evidence.devicePath;  // the last file met decides
    device.sourceIds.push_back(entry.id);
    entry.deviceId = device.id;

    const std::string day = dayOf(entry);
    auto& dayGroup = days[day];
    dayGroup.id = day;
    dayGroup.sourceIds.push_back(entry.id);
    entry.day = day;

    std::string sessionKey;
    std::string sessionTitle;
    if (hinted) {
      // This key holds no day, so a hinted session can span several days; its day is then that of
      // its first entry.
      sessionKey = "merge:" + hint->second.session.key;
      sessionTitle = hint->second.session.title;
    } else {
      sessionTitle = topFolderOf(segments);
      // One top folder with files from two days gives two sessions of the same title.
      sessionKey = day + "|" + sessionTitle;
    }
    auto [sit, sessionCreated] = sessions.try_emplace(sessionKey);
    InventorySession& session = sit->second;
    if (sessionCreated) {
      session.key = sessionKey;
      session.id = sessionIdOf(sessionKey);
      session.day = day;
      session.title = sessionTitle;
    }
    session.sourceIds.push_back(entry.id);
    entry.sessionId = session.id;
  }

  InventoryGroups groups;
  for (auto& [key, device] : devices) groups.devices.push_back(std::move(device));
  // Runs once all members are gathered, since overlaps can only be judged on whole devices.
  splitOverlaps(groups.devices, entries, indexById);
  // Split keys extend their device's key, so a plain sort by key places them.
  std::sort(groups.devices.begin(), groups.devices.end(),
            [](const InventoryDevice& a, const InventoryDevice& b) { return a.key < b.key; });
  for (auto& [key, day] : days) groups.days.push_back(std::move(day));
  for (auto& [key, session] : sessions) groups.sessions.push_back(std::move(session));
  return groups;
}

Json toJson(const DeviceEvidence& evidence) {
  Json out;
  out["make"] = evidence.make;
  out["model"] = evidence.model;
  out["originator"] = evidence.originator;
  out["folder"] = evidence.folder;
  out["devicePath"] = evidence.devicePath;
  // The split fields appear only on devices made by a split; the others lack these names
  // altogether.
  if (evidence.splitFrom) out["splitFrom"] = *evidence.splitFrom;
  if (evidence.splitReason) out["splitReason"] = *evidence.splitReason;
  return out;
}

// The grouping keys are not written, so a reader links entries and groups by id.
Json toJson(const InventoryGroups& groups) {
  Json devices = Json::array();
  for (const auto& device : groups.devices) {
    Json d;
    d["id"] = device.id;
    d["kind"] = device.kind;
    d["title"] = device.title;
    d["sourceIds"] = device.sourceIds;
    d["evidence"] = toJson(device.evidence);
    devices.push_back(std::move(d));
  }
  Json days = Json::array();
  for (const auto& day : groups.days) days.push_back(Json{{"id", day.id}, {"sourceIds", day.sourceIds}});
  Json sessions = Json::array();
  for (const auto& session : groups.sessions) {
    Json s;
    s["id"] = session.id;
    s["day"] = session.day;
    s["title"] = session.title;
    s["sourceIds"] = session.sourceIds;
    sessions.push_back(std::move(s));
  }
  Json out;
  out["devices"] = std::move(devices);
  out["days"] = std::move(days);
  out["sessions"] = std::move(sessions);
  return out;
}

}  // namespace corvanite::folder_ingest
