// Final Cut Pro FCPXML 1.11: the synced project and a multicam of the devices.
#include "engine/export/fcpxml/fcpxml-finalcut.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "engine/base/clean-text.h"
#include "engine/base/hashing.h"
#include "engine/base/rounding.h"
#include "engine/base/json-read.h"
#include "engine/export/premiere/premiere-xml-values.h"
#include "engine/export/fcpxml/fcpxml-media-start.h"
#include "engine/export/xml-text.h"
#include "engine/export/fcpxml/fcpxml.h"

namespace corvanite::fcpxml {

namespace finalcut {

TimeBase timeBase(double fps) {
  const double whole = jsRound(fps);
  if (std::fabs(fps - whole) <= 0.000001) return {100, static_cast<std::int64_t>(whole) * 100};
  const double m = jsRound(fps * 1.001);
  if (std::fabs(fps - m * 1000 / 1001) <= 0.002) return {1001, static_cast<std::int64_t>(m) * 1000};
  return {jsRoundToInt(1000000 / fps), 1000000};
}

std::string frameDuration(double fps) {
  const TimeBase b = timeBase(fps);
  return std::to_string(b.num) + "/" + std::to_string(b.den) + "s";
}

std::int64_t units(double seconds, const TimeBase& base) { return jsRoundToInt(seconds * double(base.den)); }

std::string unitsText(std::int64_t u, const TimeBase& base) {
  return std::to_string(u) + "/" + std::to_string(base.den) + "s";
}

// Rounds to the time base's units, not to whole frames: 1.5 s at 25 becomes 3750/2500s, and a time
// between two frames stays between them.
std::string time(double seconds, double fps) {
  const TimeBase b = timeBase(fps);
  return unitsText(units(seconds, b), b);
}

std::string formatName(int width, int height, double fps) {
  std::string size;
  if (width == 1280 && height == 720) size = "720p";
  if (width == 1920 && height == 1080) size = "1080p";
  // Final Cut names UHD by its full size, as it does DCI 4K.
  if (width == 3840 && height == 2160) size = "3840x2160p";
  if (width == 4096 && height == 2160) size = "4096x2160p";
  // The rates lie more than 0.02 apart, so with a tolerance of 0.01 no rate can match two codes.
  // Keep that in mind when adding a rate or widening the tolerance.
  static const std::pair<double, const char*> kRates[] = {{23.976, "2398"}, {24, "24"}, {25, "25"},
                                                          {29.97, "2997"},  {30, "30"}, {50, "50"},
                                                          {59.94, "5994"},  {60, "60"}};
  std::string rate;
  for (const auto& [r, code] : kRates) {
    if (std::fabs(fps - r) <= 0.01) rate = code;
  }
  if (size.empty() || rate.empty()) return {};
  return "FFVideoFormat" + size + rate;
}

std::string assetUid(const std::string& path) {
  std::string size, mtime;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    size = std::to_string(static_cast<long long>(st.st_size));
    const long long ms = static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    mtime = std::to_string(ms);
  }
  // The separators stay even when size and time are empty, so an unreadable file still gets a uid,
  // one that depends on its path alone.
  std::string digest = sha1Hex(path + "|" + size + "|" + mtime).substr(0, 32);
  std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::toupper(c); });
  return digest;
}

}  // namespace finalcut

namespace {

namespace v = premiere_xml::values;
using fcpxml_resolve::CheckedRow;
using fcpxml_resolve::writerError;
using xml_text::Element;
using xml_text::textOk;

// One microsecond of slack, so that floating-point noise neither makes touching clips count as
// overlapping nor puts a gap between them.
constexpr double kTouchSec = 0.000001;
constexpr const char* kSynced = " \xC2\xB7 synced";       // " · synced"
constexpr const char* kMulticam = " \xC2\xB7 Multicam";   // " · Multicam"

// One per distinct media path, however many rows play it. The first row of a path fills most
// fields; later rows can only lengthen the duration and switch picture or sound on.
struct Asset {
  std::string id, name, url, uid;
  double durationSec = 0;
  bool picture = false, sound = false;
  double channels = 2, sampleRate = 48000;
  std::optional<StreamLayout> layout;
  RationalTime start;  // the media's own start (its timecode)
};

// `rows` holds indexes into the export rows, not copies, so the row vector must keep its order
// while angles exist. `key` is written as the angleID.
struct Angle {
  std::string key, name;
  std::vector<std::size_t> rows;
};

// Track label names of the plan by lane key ("v0", "a2").
std::unordered_map<std::string, std::string> labelsByLane(const timeline::CompletedPlan& plan) {
  // When several labels name one lane, `emplace` keeps the first. Labels with a missing or
  // fractional index, a name that is blank after cleaning, or another kind are passed over.
  std::unordered_map<std::string, std::string> out;
  for (const timeline::TrackLabel& l : plan.trackLabels) {
    const auto index = l.trackIndex.get();
    const std::string kind = l.kind.valueOr("");
    const std::string name = cleanText(l.name.valueOr(""));
    if (!index || !v::isWhole(*index) || name.empty() || (kind != "video" && kind != "audio")) continue;
    out.emplace((kind == "video" ? "v" : "a") + std::to_string(static_cast<long long>(*index)), name);
  }
  return out;
}

std::string laneKey(const ExportRow& r) {
  return r.kind == "video" ? "v" + std::to_string(static_cast<long long>(r.videoTrack))
                           : "a" + std::to_string(static_cast<long long>(r.audioTrack));
}

// Groups the synced rows by kind and device, or by kind and track when the device is unknown, in
// order of first appearance. The kind is part of the key, so pictures and sound of one device make
// two angles. Rows that did not sync get no angle and appear in the project only.
std::vector<Angle> anglesOf(const std::vector<ExportRow>& rows, const timeline::CompletedPlan& plan) {
  std::vector<Angle> angles;
  std::unordered_map<std::string, std::size_t> angleOf;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ExportRow& r = rows[i];
    if (!r.synced) continue;
    const std::string key =
        r.deviceKey ? (r.kind == "video" ? "v-" : "a-") + *r.deviceKey : laneKey(r);
    auto [it, added] = angleOf.emplace(key, angles.size());
    if (added) angles.push_back(Angle{key, {}, {}});
    angles[it->second].rows.push_back(i);
  }
  const auto labels = labelsByLane(plan);
  for (std::size_t n = 0; n < angles.size(); ++n) {
    Angle& a = angles[n];
    // An angle is created together with its first row, so `front()` exists.
    const ExportRow& first = rows[a.rows.front()];
    const std::string device = first.deviceLabel ? cleanText(*first.deviceLabel) : std::string();
    // The name comes from the track label under the angle's key, then the device label, then the
    // track label of the first row's lane, then a number. For an angle keyed by lane the first and
    // third lookups use the same key, so the third matters only to angles keyed by device.
    if (auto l = labels.find(a.key); l != labels.end()) {
      a.name = l->second;
    } else if (!device.empty()) {
      a.name = device;
    } else if (auto f = labels.find(laneKey(first)); f != labels.end()) {
      a.name = f->second;
    } else {
      a.name = "Angle " + std::to_string(n + 1);
    }
  }
  return angles;
}

// An angle plays one clip at a time: a device whose clips overlap (a
// recorder's own pieces under cameras rolling together) is laid on as many
// angles as it needs, each clip on the first one free at its start.
//   device a: [p1----]  [p3--]        angle a:   [p1----]  [p3--]
//                [p2------]     ->    angle a·2:    [p2------]
std::vector<Angle> splitOverlaps(std::vector<Angle> angles, const std::vector<ExportRow>& rows) {
  std::vector<Angle> out;
  for (Angle& angle : angles) {
    // Sorted by start, a clip needs comparing only with the end of the last clip on each lane. The
    // stable sort keeps clips with equal starts in row order, so the split is repeatable.
    std::stable_sort(angle.rows.begin(), angle.rows.end(),
                     [&rows](std::size_t a, std::size_t b) { return rows[a].atSec < rows[b].atSec; });
    std::vector<Angle> lanes;
    std::vector<double> laneEnd;
    for (std::size_t i : angle.rows) {
      const ExportRow& r = rows[i];
      // Clips at 0–10, 5–12 and 10–15 s: the first takes lane 0, the second starts before 10 and
      // opens lane 1, and the third finds lane 0 free again because touching is not overlapping.
      std::size_t lane = 0;
      while (lane < lanes.size() && r.atSec < laneEnd[lane] - kTouchSec) ++lane;
      if (lane == lanes.size()) {
        const std::string n = std::to_string(lane + 1);
        // The first lane keeps the angle's own key and name; further ones add their number to
        // both, since the angleIDs have to differ.
        lanes.push_back(lane == 0 ? Angle{angle.key, angle.name, {}}
                                  : Angle{angle.key + "-" + n, angle.name + " \xC2\xB7 " + n, {}});
        laneEnd.push_back(-std::numeric_limits<double>::infinity());
      }
      lanes[lane].rows.push_back(i);
      laneEnd[lane] = r.atSec + (r.outSec - r.inSec);
    }
    for (Angle& lane : lanes) out.push_back(std::move(lane));
  }
  return out;
}

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Builds the whole document in memory and returns it as text. Every refusal comes before the first
// line is written: rows, names and format are checked, then assets, lanes and angles are worked
// out, and only then is the XML produced. `rows`, `checked` and `rowAsset` share one index, so
// rows must not be reordered or filtered in between.
Expected<FinalCutExport> buildFinalCut(const std::vector<folder_ingest::InventoryEntry>& inventory,
                                       const timeline::CompletedResult& completed,
                                       const FinalCutOptions& options) {
  auto prepared = exportRows(inventory, completed, options.fps, options.includeUnmatched, options.adjustRows);
  if (!prepared) return prepared.failure();
  const std::vector<ExportRow>& rows = prepared->rows;
  // The rate settled by `exportRows`, not `options.fps`, governs all the sequence times below.
  const double fps = prepared->fps;
  // Has to precede the origin and duration, which read the first row.
  if (rows.empty()) return Failure{"NO_PLACEMENTS", ""};

  // The same checks as the Resolve writer: nothing doubtful is written.
  auto checked = fcpxml_resolve::checkRows(rows);
  if (!checked) return checked.failure();
  const Format format = pickFormat(rows, fps);
  if (auto f = fcpxml_resolve::checkFormat(format.fps, format.width, format.height)) return *f;
  auto checkedName = fcpxml_resolve::checkTimelineName(options.name, "Corvanite");
  if (!checkedName) return checkedName.failure();
  const std::string name = *checkedName;
  const finalcut::TimeBase base = finalcut::timeBase(fps);

  // Origin at a whole frame, so pictures on frames stay on frames.
  double earliest = rows.front().atSec;
  double latestEnd = -std::numeric_limits<double>::infinity();
  for (const ExportRow& r : rows) {
    earliest = std::min(earliest, r.atSec);
    latestEnd = std::max(latestEnd, r.atSec + r.outSec - r.inSec);
  }
  // At 25 fps an earliest start of 10.03 s is frame 250.75, so the origin is frame 250, or 10 s.
  // The small addition keeps a start that lies on a frame, but computes a hair below it, from
  // falling to the frame before.
  const double origin = std::floor(earliest * fps + 1e-6) / fps;
  // Rounded up so the last clip fits: with the origin at 10 s and an end at 20.01 s, 250.25 frames
  // become 251, or 10.04 s. The small subtraction stops noise from adding an empty frame.
  const double programmeSec = std::ceil((latestEnd - origin) * fps - 0.00000001) / fps;
  const std::string programme = finalcut::unitsText(finalcut::units(programmeSec, base), base);

  std::vector<Asset> assets;
  std::unordered_map<std::string, std::size_t> assetOf;
  std::vector<std::size_t> rowAsset(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ExportRow& r = rows[i];
    auto [it, added] = assetOf.emplace(r.mediaPath, assets.size());
    if (added) {
      Asset a;
      // r1 is the format's id, so the first asset is r2.
      a.id = "r" + std::to_string(assets.size() + 2);
      a.name = fcpxml_resolve::assetName(r.mediaPath);
      a.url = (*checked)[i].url;
      a.uid = finalcut::assetUid(r.mediaPath);
      a.durationSec = r.durationSec && std::isfinite(*r.durationSec) ? *r.durationSec : 0;
      if (r.channels && std::isfinite(*r.channels)) a.channels = *r.channels;
      if (r.sampleRate && std::isfinite(*r.sampleRate)) a.sampleRate = *r.sampleRate;
      a.layout = r.audioStreams;
      a.start = mediaStart(r, fps);
      assets.push_back(std::move(a));
    }
    // Taken after the `push_back` above, which may move the assets in memory.
    Asset& a = assets[it->second];
    rowAsset[i] = it->second;
    // The asset has to reach the furthest out point played from it. With an unknown duration (0)
    // and rows ending at 12 and 30 s in the media, it becomes 30.
    a.durationSec = std::max(a.durationSec, r.outSec);
    a.picture = a.picture || r.kind == "video";
    a.sound = a.sound || r.kind == "audio" || r.keepCameraAudio;
  }

  // Lanes: pictures 1, 2, ...; sound −1, −2, ... (camera sound stays inside
  // its picture clip, so recorders come after the camera-sound lanes).
  std::set<long long> videoLanes, audioLanes;
  for (const ExportRow& r : rows) {
    if (r.kind == "video") videoLanes.insert(static_cast<long long>(r.videoTrack));
    // A camera's kept sound reserves its track here although no separate clip is written for it;
    // this is what places the recorders after it.
    if ((r.kind == "audio" || r.keepCameraAudio) && r.audioTrack >= 0) {
      audioLanes.insert(static_cast<long long>(r.audioTrack));
    }
  }
  std::unordered_map<long long, int> videoLane, audioLane;
  // Tracks are renumbered without holes, in ascending order: picture tracks 0 and 3 become lanes 1
  // and 2, sound tracks 1 and 4 become −1 and −2.
  for (long long l : videoLanes) videoLane.emplace(l, static_cast<int>(videoLane.size()) + 1);
  for (long long l : audioLanes) audioLane.emplace(l, -1 - static_cast<int>(audioLane.size()));

  std::vector<Angle> angles = splitOverlaps(anglesOf(rows, completed.plan), rows);
  // Angle names come from track and device labels, so they are checked here before they go into
  // attributes. The refusal names the media of the angle's first row.
  for (const Angle& a : angles) {
    if (!textOk(a.name) || !textOk(a.key)) {
      return writerError("INVALID_XML_TEXT", rows[a.rows.front()].mediaPath);
    }
  }
  // Counted after the split: a single device with overlapping clips already makes two angles.
  const bool multicam = options.multicam && angles.size() >= 2;

  xml_text::Lines lines(" ");
  lines.reserve(1024 + rows.size() * (multicam ? 420 : 260));
  auto line = [&lines](int indent, const std::string& text) { lines.line(indent, text); };
  // Offsets and durations on one grid: a clip's end is rounded where it lies,
  // so clips that touch in seconds touch in the document.
  auto offsetUnits = [&](const ExportRow& r) { return finalcut::units(r.atSec - origin, base); };
  // At 2500 units per second, a clip at 0.0001 s lasting 1.00014 s ends at 1.00024 s, unit 2501,
  // so its duration is 2501 − 0. Rounding the length alone would give 2500 and leave a one-unit
  // hole before a clip that starts at that end.
  auto durationUnits = [&](const ExportRow& r) {
    return finalcut::units(r.atSec - origin + (r.outSec - r.inSec), base) - offsetUnits(r);
  };

  lines.head("fcpxml");
  line(0, "<fcpxml version=\"1.11\">");
  line(2, "<resources>");
  {
    Element f("format");
    f.attr("id", "r1");
    const std::string formatName = finalcut::formatName(format.width, format.height, fps);
    // Without a known name the attribute is left out, and the frame duration and size alone
    // describe the format.
    if (!formatName.empty()) f.attr("name", formatName);
    f.attr("frameDuration", finalcut::frameDuration(fps))
        .attr("width", std::to_string(format.width))
        .attr("height", std::to_string(format.height))
        .attr("colorSpace", "1-1-1 (Rec. 709)");
    line(4, f.empty());
  }
  for (const Asset& a : assets) {
    Element e("asset");
    e.attr("id", a.id)
        .attr("name", a.name)
        .attr("uid", a.uid)
        .attr("start", timeText(a.start))
        .attr("duration", finalcut::time(a.durationSec, fps));
    if (a.picture) e.attr("hasVideo", "1").attr("format", "r1");
    if (a.sound) {
      long long sources = 1, channels = 0;
      // With a known layout each stream is a source: streams of 2 and 1 channels give 2 sources
      // and 3 channels. Otherwise everything counts as one source, with at least one channel.
      if (a.layout) {
        sources = static_cast<long long>(a.layout->channels.size());
        for (int c : a.layout->channels) channels += c;
      } else {
        channels = jsRoundToInt(a.channels);
      }
      e.attr("hasAudio", "1")
          .attr("audioSources", std::to_string(sources))
          .attr("audioChannels", std::to_string(std::max(1LL, channels)))
          .attr("audioRate", std::to_string(jsRoundToInt(a.sampleRate)));
    }
    line(4, e.open());
    line(6, Element("media-rep").attr("kind", "original-media").attr("src", a.url).empty());
    line(4, "</asset>");
  }
  if (multicam) {
    line(4, Element("media").attr("id", "rMC").attr("name", name + kMulticam).open());
    line(6, Element("multicam").attr("format", "r1").attr("tcStart", "0s").attr("tcFormat", "NDF").open());
    for (Angle& angle : angles) {
      line(8, Element("mc-angle").attr("name", angle.name).attr("angleID", angle.key).open());
      // Seconds from the origin to the end of the previous clip. Starting at 0 gives a device that
      // began late a leading gap, which keeps the angles aligned with each other.
      double cursorSec = 0;
      for (std::size_t i : angle.rows) {
        const ExportRow& r = rows[i];
        const double at = r.atSec - origin;
        // Uses the same sum as `durationUnits`, so a gap begins exactly on the unit where the
        // previous clip ends.
        const std::int64_t cursorUnits = finalcut::units(cursorSec, base);
        // Both tests are needed: a distance over a microsecond can still round to the same unit,
        // and that would write a gap of zero length.
        if (at > cursorSec + kTouchSec && offsetUnits(r) > cursorUnits) {
          line(10, Element("gap")
                       .attr("name", "Gap")
                       .attr("offset", finalcut::unitsText(cursorUnits, base))
                       .attr("start", "0s")
                       .attr("duration", finalcut::unitsText(offsetUnits(r) - cursorUnits, base))
                       .empty());
        }
        Element clip("asset-clip");
        clip.attr("ref", assets[rowAsset[i]].id)
            .attr("name", (*checked)[i].name)
            .attr("offset", finalcut::unitsText(offsetUnits(r), base))
            .attr("start", clipStart(assets[rowAsset[i]].start, finalcut::time(r.inSec, fps)))
            .attr("duration", finalcut::unitsText(durationUnits(r), base))
            .attr("tcFormat", "NDF");
        // Angles hold synced rows only, so the project's "Not Synced" role has no counterpart
        // here.
        if (r.kind == "audio") clip.attr("audioRole", "dialogue");
        line(10, clip.empty());
        cursorSec = at + (r.outSec - r.inSec);
      }
      line(8, "</mc-angle>");
    }
    line(6, "</multicam>");
    line(4, "</media>");
  }
  line(2, "</resources>");
  // A name that already ends in the suffix does not get it twice. The elements left open here are
  // closed by hand after the clips, so the closing tags below must follow any change to
  // `openTimeline`.
  openTimeline(lines, name, endsWith(name, kSynced) ? name : name + kSynced, programme, "Corvanite");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ExportRow& r = rows[i];
    const bool picture = r.kind == "video";
    const int lane = picture ? videoLane.at(static_cast<long long>(r.videoTrack))
                             : audioLane.at(static_cast<long long>(r.audioTrack));
    Element clip("asset-clip");
    clip.attr("ref", assets[rowAsset[i]].id)
        .attr("lane", std::to_string(lane))
        .attr("name", (*checked)[i].name)
        .attr("offset", finalcut::unitsText(offsetUnits(r), base))
        .attr("start", clipStart(assets[rowAsset[i]].start, finalcut::time(r.inSec, fps)))
        .attr("duration", finalcut::unitsText(durationUnits(r), base))
        .attr("tcFormat", "NDF");
    if (picture) {
      // Without kept camera sound only the picture plays. With it `srcEnable` is left out, and the
      // clip plays picture and sound together.
      if (!r.keepCameraAudio) clip.attr("enabled", "1").attr("srcEnable", "video");
      if (!r.synced) clip.attr("videoRole", "Not Synced");
    } else {
      clip.attr("srcEnable", "audio").attr("audioRole", r.synced ? "dialogue" : "Not Synced");
    }
    line(14, clip.empty());
  }
  line(12, "</gap>");
  line(10, "</spine>");
  line(8, "</sequence>");
  line(6, "</project>");
  if (multicam) {
    // Written after the project is closed but inside the event, so the multicam lies beside the
    // project, not on its timeline. Its `ref` must match the id of the media element in the
    // resources.
    line(6, Element("mc-clip")
                .attr("ref", "rMC")
                .attr("name", name + kMulticam)
                .attr("offset", "0s")
                .attr("start", "0s")
                .attr("duration", programme)
                .empty());
  }
  line(4, "</event>");
  line(2, "</library>");
  line(0, "</fcpxml>");

  FinalCutExport out;
  out.xml = lines.take();
  out.mediaCount = static_cast<int>(assets.size());
  out.verified = checkRowMedia(rows);
  // Whether one was really written, which can be false although the options asked for it.
  out.multicam = multicam;
  return out;
}

}  // namespace corvanite::fcpxml
