#include "engine/core/plan-adapters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/base/clean-text.h"
#include "engine/base/hashing.h"
#include "engine/base/rounding.h"
#include "engine/core/plan-json.h"

namespace corvanite::plan {
namespace {

constexpr const char* kSchema = "corvanite-sync-folder-inventory";
constexpr double kTicksPerSecond = 254'016'000'000.0;
constexpr double kClusterMs = 1'209'600'000.0;  // fourteen days

Failure badInventory(const std::string& detail) { return Failure{"BAD_INVENTORY", detail}; }

bool isMediaEntry(const Json& e) {
  const std::string c = textOr(e, "classification");
  return textOr(e, "decision") == "include" && (c == "video" || c == "audio");
}

std::string lastSegment(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string ticksText(double value) { return std::to_string(static_cast<long long>(jsRound(value))); }

// Days from 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

struct Cursor {
  const std::string& s;
  size_t p = 0;
  bool digits(int n, int& out) {
    if (p + n > s.size()) return false;
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (!std::isdigit(static_cast<unsigned char>(s[p + k]))) return false;
      out = out * 10 + (s[p + k] - '0');
    }
    p += n;
    return true;
  }
  bool eat(char c) {
    if (p < s.size() && s[p] == c) {
      ++p;
      return true;
    }
    return false;
  }
  bool end() const { return p == s.size(); }
};

// "HH:MM:SS[.f{1,6}]" -> ms; also the time part of a date.
bool readTime(Cursor& c, double& ms, bool secondsRequired) {
  int h, m, sec = 0;
  if (!c.digits(2, h) || !c.eat(':') || !c.digits(2, m)) return false;
  double frac = 0;
  if (c.eat(':')) {
    if (!c.digits(2, sec)) return false;
    if (c.eat('.')) {
      double scale = 0.1;
      int count = 0;
      while (!c.end() && std::isdigit(static_cast<unsigned char>(c.s[c.p]))) {
        frac += (c.s[c.p] - '0') * scale;
        scale /= 10;
        ++c.p;
        ++count;
      }
      if (count == 0) return false;
    }
  } else if (secondsRequired) {
    return false;
  }
  if (h > 23 || m > 59 || sec > 59) return false;
  ms = ((h * 60.0 + m) * 60.0 + sec + frac) * 1000.0;
  return true;
}

}  // namespace

std::optional<double> captureTimeMs(const std::string& raw, bool allowTimeOfDay) {
  std::string text = raw;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t lead = 0;
  while (lead < text.size() && std::isspace(static_cast<unsigned char>(text[lead]))) ++lead;
  text = text.substr(lead);
  if (text.empty()) return std::nullopt;
  if (allowTimeOfDay) {
    Cursor c{text};
    double ms = 0;
    if (text.size() >= 8 && text[2] == ':' && readTime(c, ms, true) && c.end()) {
      // Exactly HH:MM:SS with an optional fraction of 1 to 6 digits.
      const auto dot = text.find('.');
      if (dot == std::string::npos || text.size() - dot - 1 <= 6) return ms;
    }
  }
  Cursor c{text};
  int y, mo, d;
  if (!c.digits(4, y) || !c.eat('-') || !c.digits(2, mo) || !c.eat('-') || !c.digits(2, d)) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  double ms = 0;
  double zoneMs = 0;
  if (!c.end()) {
    if (!c.eat('T') && !c.eat(' ')) return std::nullopt;
    if (!readTime(c, ms, false)) return std::nullopt;
    if (c.eat('Z') || c.eat('z')) {
    } else if (!c.end() && (c.s[c.p] == '+' || c.s[c.p] == '-')) {
      const int sign = c.s[c.p] == '-' ? -1 : 1;
      ++c.p;
      int zh, zm = 0;
      if (!c.digits(2, zh)) return std::nullopt;
      c.eat(':');
      if (!c.end() && !c.digits(2, zm)) return std::nullopt;
      zoneMs = sign * (zh * 60.0 + zm) * 60'000.0;
    }
    if (!c.end()) return std::nullopt;
  }
  return static_cast<double>(daysFromCivil(y, mo, d)) * 86'400'000.0 + ms - zoneMs;
}

Expected<Json> analysisScan(const Json& report, const std::string& clipOrder) {
  if (textOr(report, "schema") != kSchema) return badInventory("not an inventory report");
  const Json* entries = field(report, "entries");
  const Json* groups = field(report, "groups");
  if (!entries || !entries->is_array() || !groups || !groups->is_object())
    return badInventory("report without entries or groups");

  const std::string rootName = cleanText(textOr(report, "rootName"), 120);
  const std::string digest = sha256Hex(toJsonText(*entries));

  // Device tracks, in the report's device order.
  struct Device {
    std::string kind;
    int videoTrack = -1, audioTrack = -1;
  };
  std::map<std::string, Device> devices;
  int cameras = 0, recorders = 0;
  for (const Json& d : listOrEmpty(*groups, "devices")) {
    const std::string id = idOf(d, "id");
    if (id.empty() || devices.count(id)) continue;
    Device dev;
    dev.kind = textOr(d, "kind");
    if (dev.kind == "video") dev.videoTrack = cameras++;
    else if (dev.kind == "audio") dev.audioTrack = recorders++;
    devices[id] = dev;
  }

  struct Row {
    const Json* entry;
    std::string deviceId, kind, path;
    double durationSec;
    std::optional<double> captureMs;
  };
  std::vector<Row> rows;
  const bool byName = clipOrder == "name";
  for (const Json& e : *entries) {
    if (!isMediaEntry(e)) continue;
    Row r{&e, idOf(e, "deviceId"), textOr(e, "classification"), textOr(e, "absolutePath"), num(e, "durationSec"), {}};
    if (!byName) {
      const Json* meta = field(e, "metadata");
      const std::string ct = meta ? textOr(*meta, "creationTime") : "";
      if (!ct.empty()) r.captureMs = captureTimeMs(ct, true);
    }
    rows.push_back(std::move(r));
  }

  // Capture clock: each device's densest fourteen-day cluster.
  std::map<std::string, std::vector<double>> times;
  for (const Row& r : rows)
    if (r.captureMs) times[r.deviceId].push_back(*r.captureMs);
  std::map<std::string, std::pair<double, double>> trusted;  // origin, end
  for (auto& [dev, t] : times) {
    std::sort(t.begin(), t.end());
    size_t s = 0, bestCount = 0;
    std::pair<double, double> best;
    for (size_t e = 0; e < t.size(); ++e) {
      while (t[e] - t[s] > kClusterMs) ++s;
      if (e - s + 1 >= bestCount) {
        bestCount = e - s + 1;
        best = {t[s], t[e]};
      }
    }
    trusted[dev] = best;
  }
  std::map<std::string, double> cursor;
  std::vector<double> starts;
  std::vector<double> durations;
  for (const Row& r : rows) {
    const double dur = finite(r.durationSec) && r.durationSec > 0 ? r.durationSec : 1.0;
    double& cur = cursor[r.deviceId];
    double requested = cur;
    auto tr = trusted.find(r.deviceId);
    if (r.captureMs && tr != trusted.end() && *r.captureMs >= tr->second.first && *r.captureMs <= tr->second.second)
      requested = std::max(0.0, (*r.captureMs - tr->second.first) / 1000.0);
    const double start = std::max(requested, cur);
    cur = start + dur;
    starts.push_back(start);
    durations.push_back(dur);
  }

  // Frame rate: the rate with the most camera footage.
  std::vector<std::pair<double, double>> footage;  // rate, seconds; first-met order
  for (const Json& e : *entries) {
    if (!isMediaEntry(e) || textOr(e, "classification") != "video") continue;
    const Json* video = field(e, "video");
    const double rate = video ? num(*video, "frameRate") : kNaN;
    if (!(finite(rate) && rate > 0 && rate <= 240)) continue;
    const double d = num(e, "durationSec");
    auto it = std::find_if(footage.begin(), footage.end(), [&](const auto& f) { return f.first == rate; });
    if (it == footage.end()) footage.emplace_back(rate, finite(d) ? d : 0.0);
    else it->second += finite(d) ? d : 0.0;
  }
  double fps = 25;
  double most = -1;
  for (const auto& [rate, sec] : footage)
    if (sec > most) {
      most = sec;
      fps = rate;
    }

  Json clips = Json::array(), external = Json::array();
  std::map<int, int> perTrack;
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& r = rows[k];
    auto dev = devices.find(r.deviceId);
    const std::string name = lastSegment(r.path);
    const double start = starts[k], dur = durations[k];
    if (r.kind == "video") {
      const int track = dev != devices.end() && dev->second.videoTrack >= 0 ? dev->second.videoTrack : 0;
      clips.push_back(Json{{"id", "fv" + std::to_string(k)},
                           {"trackIndex", track},
                           {"clipIndex", perTrack[track]++},
                           {"name", name},
                           {"mediaPath", r.path},
                           {"placementPath", r.path},
                           {"sourceKey", r.path},
                           {"analysisShiftSec", 0},
                           {"nodeId", idOf(*r.entry, "id")},
                           {"startTicks", ticksText(start * kTicksPerSecond)},
                           {"startSec", start},
                           {"endSec", start + dur},
                           {"inSec", 0},
                           {"outSec", dur},
                           {"motion", Json{{"ok", true}, {"params", Json::array()}}}});
    } else {
      const int audioTrack = dev != devices.end() && dev->second.audioTrack >= 0 ? dev->second.audioTrack : 0;
      const int track = cameras + audioTrack;
      external.push_back(Json{{"id", "fa" + std::to_string(k)},
                              {"trackIndex", track},
                              {"clipIndex", perTrack[track]++},
                              {"name", name},
                              {"mediaPath", r.path},
                              {"nodeId", idOf(*r.entry, "id")},
                              {"startSec", start},
                              {"endSec", start + dur},
                              {"inSec", 0},
                              {"outSec", dur}});
    }
  }

  return Json{{"ok", true},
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
              {"externalAudio", external}};
}

namespace {

std::string stem(const std::string& path) {
  const std::string name = lastSegment(path);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// One numbered series: every name ends in digits after one common prefix.
bool numberedSeries(const std::vector<std::string>& names) {
  std::optional<std::string> prefix;
  for (const std::string& n : names) {
    size_t cut = n.size();
    while (cut > 0 && std::isdigit(static_cast<unsigned char>(n[cut - 1]))) --cut;
    if (cut == n.size()) return false;
    std::string p = n.substr(0, cut);
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (prefix && *prefix != p) return false;
    prefix = p;
  }
  return true;
}

}  // namespace

Expected<Json> devicePlanOptions(const Json& report, const Json& sources) {
  if (textOr(report, "schema") != kSchema) return badInventory("not an inventory report");
  const Json* entries = field(report, "entries");
  const Json* groups = field(report, "groups");
  const Json* devList = groups ? field(*groups, "devices") : nullptr;
  if (!entries || !entries->is_array() || !devList || !devList->is_array() || !sources.is_array())
    return badInventory("report without entries or devices");
  std::map<std::string, const Json*> devices;
  for (const Json& d : *devList) {
    const std::string kind = textOr(d, "kind");
    const std::string id = idOf(d, "id");
    if (id.empty() || (kind != "video" && kind != "audio")) return badInventory("device without id or kind");
    devices.emplace(id, &d);
  }
  std::map<std::string, const Json*> byPath;
  for (const Json& e : *entries)
    if (isMediaEntry(e)) byPath.emplace(textOr(e, "absolutePath"), &e);

  Json deviceKey = Json::object(), session = Json::object(), channel = Json::object();
  std::set<std::string> referenced;
  for (const Json& s : sources) {
    const std::string id = idOf(s, "id");
    const Json* entry = nullptr;
    for (const char* key : {"mediaPath", "placementPath"}) {
      auto it = byPath.find(textOr(s, key, "\n"));
      if (it != byPath.end()) {
        entry = it->second;
        break;
      }
    }
    const std::string dev = entry ? idOf(*entry, "deviceId") : "";
    if (!entry || !devices.count(dev))
      return Failure{"FOLDER_DEVICE_MAPPING_INCOMPLETE", "source " + id + " has no included entry or device"};
    deviceKey[id] = dev;
    const std::string sess = idOf(*entry, "sessionId");
    session[id] = sess.empty() ? "unknown" : sess;
    channel[id] = textOr(*entry, "classification") == "video" ? "embedded" : "mix";
    referenced.insert(dev);
  }

  Json cameraOrder = Json::array(), recorderOrder = Json::array();
  Json labels = Json::object(), modes = Json::object(), unordered = Json::array();
  for (const Json& d : *devList) {
    const std::string id = idOf(d, "id");
    if (!referenced.count(id) || labels.contains(id)) continue;
    const bool camera = textOr(d, "kind") == "video";
    const std::string title = textOr(d, "title");
    labels[id] = !title.empty() ? title : camera ? "מצלמה" : "מקליט";
    modes[id] = "linear";
    (camera ? cameraOrder : recorderOrder).push_back(id);
    if (!camera) continue;
    std::vector<std::string> names;
    size_t timed = 0;
    for (const Json& e : *entries) {
      if (!isMediaEntry(e) || idOf(e, "deviceId") != id) continue;
      names.push_back(stem(textOr(e, "absolutePath", textOr(e, "relativePath"))));
      const Json* meta = field(e, "metadata");
      if (meta && captureTimeMs(textOr(*meta, "creationTime"), false)) ++timed;
    }
    const bool ordered = timed == names.size() || names.size() < 2 || numberedSeries(names);
    if (!ordered) unordered.push_back(id);
  }
  Json order = cameraOrder;
  for (const Json& r : recorderOrder) order.push_back(r);
  return Json{{"deviceKeyBySourceId", deviceKey},
              {"sessionIdBySourceId", session},
              {"channelIdBySourceId", channel},
              {"deviceOrder", order},
              {"deviceLabelByKey", labels},
              {"contentModeByDeviceKey", modes},
              {"unorderedDevices", unordered}};
}

}  // namespace corvanite::plan
