// Resolve FCPXML 1.10: validated rows, one story element per picture or sound.
#include "engine/export/fcpxml/fcpxml-resolve.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <variant>

#include "engine/base/clean-text.h"
#include "engine/base/rounding.h"
#include "engine/export/fcpxml/fcpxml-media-start.h"
#include "engine/export/file-url.h"
#include "engine/export/xml-text.h"

namespace corvanite::fcpxml_resolve {

using xml_text::Element;
using xml_text::textOk;

namespace {

// Two spans on one lane may overlap by up to this one microsecond, which absorbs the
// floating-point remainder of start plus length, so clips that merely touch pass.
constexpr double kOverlapSec = 0.000001;

// The finite test is needed because an infinity equals its own floor and would count as whole.
bool isWhole(double x) { return std::isfinite(x) && std::floor(x) == x; }

// One frame's duration as num/den seconds, kept as integers so that multiples of it stay exact.
struct FrameParts {
  long long num = 1;
  long long den = 25;
};

// Tries three forms in turn. 25 gives 1/25. 29.97 is not whole, m is 30, and 30000/1001 lies
// within 0.002 of it, so it gives 1001/30000. 12.5 fits neither and gives 80000/1000000. Callers
// must have refused rates below 1 or not finite, since a rate of 0 would give a zero denominator.
FrameParts frameParts(double fps) {
  const double whole = jsRound(fps);
  if (std::fabs(fps - whole) > 0.000001) {
    const double m = jsRound(fps * 1.001);
    // The tolerance takes 23.976 as 24000/1001 but not 23.98, which is about 0.004 away and falls
    // through to the rounded microsecond form.
    if (std::fabs(fps - m * 1000 / 1001) <= 0.002) return {1001, static_cast<long long>(m) * 1000};
    return {jsRoundToInt(1000000 / fps), 1000000};
  }
  return {1, static_cast<long long>(whole)};
}

std::string microText(double seconds) { return std::to_string(jsRoundToInt(seconds * 1000000)) + "/1000000s"; }

// An asset's length rounded up to the microsecond, so that a clip ending on a
// frame of the timeline never reaches past the end of its own media.
std::string assetDurationText(double seconds) {
  // The small subtraction keeps floating-point noise on a whole microsecond from adding another
  // one, while a real remainder still rounds up: 10000000.4 becomes 10000001.
  return std::to_string(static_cast<long long>(std::ceil(seconds * 1000000 - 1e-6))) + "/1000000s";
}

// Times once every number has been checked.
std::string timeText(double seconds, double fps) {
  // 2 s at 25 is 50 frames and gives "50/25s"; 1.001 s at 30000/1001 is 30 frames and gives
  // "30030/30000s". The fraction is left unreduced. 0.5 s at 25 is 12.5 frames, so it is written
  // as 500000 microseconds.
  const double frames = seconds * fps;
  const double n = jsRound(frames);
  if (std::fabs(frames - n) <= 0.00001) {
    const FrameParts f = frameParts(fps);
    return std::to_string(static_cast<long long>(n) * f.num) + "/" + std::to_string(f.den) + "s";
  }
  return microText(seconds);
}

// Text of nothing but white space gives an empty string, which checkTimelineName then refuses.
std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
}

// `least` is inclusive, and without it any finite value passes. NaN has to be caught by the finite
// test, because every comparison with it is false.
std::optional<Failure> checkNumber(double x, const char* field, std::optional<double> least) {
  if (!std::isfinite(x) || (least && x < *least)) return writerError("INVALID_NUMBER", field);
  return std::nullopt;
}

// -1 stands for "no lane" and is allowed here; checkRows decides which kind of row may have it.
// -0.5 passes the bound but fails as not whole.
std::optional<Failure> checkLane(double x, const char* field) {
  if (auto f = checkNumber(x, field, -1)) return f;
  if (!isWhole(x)) return writerError("INVALID_INTEGER", field);
  return std::nullopt;
}

}  // namespace

std::string assetName(std::string_view mediaPath) {
  return cleanText(fcpxml::lastComponent(std::string(mediaPath)), std::string::npos);
}

// The message is built from a copy of the code before the code itself is moved into the failure;
// moving it earlier would lose the text.
Failure writerError(std::string code, std::string_view detail) {
  std::string message = code;
  if (!detail.empty()) {
    message += ": ";
    message += detail;
  }
  return Failure{std::move(code), std::move(message)};
}

// The URL call returns either the text or a refusal. Only the not-absolute refusal carries the
// path as its detail.
Expected<std::string> fileUrl(std::string_view path) {
  auto url = file_url::fcpxmlUrl(path);
  if (auto* text = std::get_if<std::string>(&url)) return std::move(*text);
  if (std::get<file_url::UrlRefusal>(url) == file_url::UrlRefusal::Invalid) return writerError("INVALID_MEDIA_PATH");
  return writerError("MEDIA_PATH_NOT_ABSOLUTE", path);
}

Expected<std::string> frameDuration(double fps) {
  if (!std::isfinite(fps) || fps < 1) return writerError("INVALID_NUMBER", "fps");
  const FrameParts f = frameParts(fps);
  return std::to_string(f.num) + "/" + std::to_string(f.den) + "s";
}

Expected<std::string> time(double seconds, std::optional<double> fps) {
  if (!std::isfinite(seconds)) return writerError("INVALID_NUMBER", "time");
  if (!fps) return microText(seconds);
  if (!std::isfinite(*fps) || *fps < 1) return writerError("INVALID_NUMBER", "fps");
  return timeText(seconds, *fps);
}

// The first failed check returns, so the order of the checks decides which code a row with several
// problems reports. The results hold pointers into `rows`, which must therefore outlive them and
// not be resized meanwhile.
Expected<std::vector<CheckedRow>> checkRows(const std::vector<ExportRow>& rows) {
  std::vector<CheckedRow> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ExportRow& r = rows[i];
    const std::string index = std::to_string(i);
    const bool picture = r.kind == "video";
    if (!picture && r.kind != "audio") return writerError("INVALID_KIND", index);
    if (auto f = checkNumber(r.inSec, "inSec", 0.0)) return *f;
    if (auto f = checkNumber(r.outSec, "outSec", 0.0)) return *f;
    // Equal in and out points are refused too, so every row that gets through has a length above
    // zero.
    if (!(r.outSec > r.inSec)) return writerError("INVALID_SOURCE_RANGE", index);
    // No lower bound: a row may start before zero, because build measures positions from the
    // earliest row.
    if (auto f = checkNumber(r.atSec, "atSec", std::nullopt)) return *f;
    if (auto f = checkLane(r.videoTrack, "videoTrack")) return *f;
    // Both lanes are checked for either kind, so a picture without sound must say -1; a lane left
    // as NaN is refused.
    if (auto f = checkLane(r.audioTrack, "audioTrack")) return *f;
    if (picture && r.videoTrack < 0) return writerError("MISSING_VIDEO_LANE", index);
    if (!picture && r.audioTrack < 0) return writerError("MISSING_AUDIO_LANE", index);

    CheckedRow c;
    c.row = &r;
    // Names are cleaned like every name the documents carry (control
    // characters become spaces); a name that still cannot be written names its file.
    const std::string fileName = assetName(r.mediaPath);
    c.name = !r.name.empty() ? cleanText(r.name, std::string::npos) : !fileName.empty() ? fileName : "media";
    if (!textOk(c.name)) return writerError("INVALID_XML_TEXT", r.mediaPath);
    auto url = fileUrl(r.mediaPath);
    if (!url) return url.failure();
    // The file name is tested even when the row has a name of its own, because build writes it as
    // the asset's name.
    if (!textOk(fileName)) return writerError("INVALID_XML_TEXT", r.mediaPath);
    c.url = std::move(*url);
    c.videoTrack = static_cast<int>(r.videoTrack);
    c.audioTrack = static_cast<int>(r.audioTrack);
    c.keepCameraAudio = r.keepCameraAudio;
    // A length that is missing, zero, negative or not finite counts as unknown; build then relies
    // on the rows' out points.
    if (r.durationSec && std::isfinite(*r.durationSec) && *r.durationSec > 0) c.mediaDurationSec = r.durationSec;
    // The stream index counts from 0 and the source number from 1, so stream 2 becomes source 3.
    if (r.audioStreams) c.audioSource = r.audioStreams->index + 1;
    out.push_back(std::move(c));
  }
  return out;
}

Expected<std::string> checkTimelineName(std::string_view given, std::string_view fallback) {
  // The fallback replaces only an empty name. A name of blanks is trimmed to nothing and refused,
  // while a line break at either end is trimmed away and does no harm.
  const std::string name = trim(given.empty() ? fallback : given);
  // The explicit length 3 is needed: without it the literal would end at its leading NUL and the
  // search set would be empty.
  if (name.empty() || name.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
    return writerError("INVALID_TIMELINE_NAME");
  }
  if (!textOk(name)) return writerError("INVALID_XML_TEXT");
  return name;
}

std::optional<Failure> checkFormat(double fps, double width, double height) {
  if (auto f = checkNumber(fps, "fps", 1.0)) return f;
  if (auto f = checkNumber(width, "width", 1.0)) return f;
  if (!isWhole(width)) return writerError("INVALID_INTEGER", "width");
  if (auto f = checkNumber(height, "height", 1.0)) return f;
  if (!isWhole(height)) return writerError("INVALID_INTEGER", "height");
  return std::nullopt;
}

Json toJson(const BuildReport& r) {
  return Json{{"format", "FCPXML 1.10"},      {"name", r.name},
              {"originSec", r.originSec},     {"durationSec", r.durationSec},
              {"placements", r.placements},   {"assets", r.assets},
              {"videoLanes", r.videoLanes},   {"audioLanes", r.audioLanes}};
}

// Everything that can be refused is settled before any XML is written: rows, format and names
// first, then the origin, lane overlaps, dense lane numbers, length and assets. The writing loop
// relies on those tables and looks lanes and assets up without further checks.
Expected<Built> build(const std::vector<ExportRow>& placements, const BuildOptions& options) {
  if (placements.empty()) return writerError("NO_PLACEMENTS");
  auto checked = checkRows(placements);
  if (!checked) return checked.failure();
  if (auto f = checkFormat(options.fps, options.width, options.height)) return *f;
  auto name = checkTimelineName(options.name, "Corvanite Sync");
  if (!name) return name.failure();
  const std::string eventName = options.eventName.empty() ? "Corvanite Sync" : options.eventName;
  if (!textOk(eventName)) return writerError("INVALID_XML_TEXT");
  // A rate given as 29.97 becomes 30000/1001 here, so frame counts agree with the frame duration
  // that frameParts writes.
  const double fps = fcpxml::workingRate(options.fps);
  const std::vector<CheckedRow>& rows = *checked;

  // The origin goes down to a whole frame: a picture on a frame of the plan
  // then stays on a frame of the document even when a recorder starts first.
  double earliest = rows.front().row->atSec;
  for (const CheckedRow& c : rows) earliest = std::min(earliest, c.row->atSec);
  // An earliest row at 1.03 s and 25 fps lies at frame 25.75 and gives origin 1.0 s. The 1e-6 of a
  // frame keeps a start that falls just short of a frame through rounding from dropping a whole
  // frame lower.
  const double origin = std::floor(earliest * fps + 1e-6) / fps;

  // Lane collision test, on the engine's lanes.
  struct Interval {
    double start, end;
    std::size_t row;
  };
  // Lanes in the order rows first name them; the first lane with an overlap fails.
  std::vector<std::pair<std::string, std::vector<Interval>>> lanes;
  std::unordered_map<std::string, std::size_t> laneIndex;
  auto addSpan = [&](std::string key, const Interval& span) {
    // The key is copied here, not moved, because the next line still needs it when the lane is
    // new.
    auto [it, added] = laneIndex.emplace(key, lanes.size());
    if (added) lanes.emplace_back(std::move(key), std::vector<Interval>{});
    lanes[it->second].second.push_back(span);
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ExportRow& r = *rows[i].row;
    const Interval span{r.atSec - origin, r.atSec - origin + (r.outSec - r.inSec), i};
    const bool picture = r.kind == "video";
    if (picture && rows[i].videoTrack >= 0) addSpan("v" + std::to_string(rows[i].videoTrack), span);
    // A picture takes up a sound lane only when its camera audio is kept and has a lane. The same
    // condition governs the dense sound lanes, the asset's sound flag and the audio elements
    // below; they must change together.
    if ((!picture || rows[i].keepCameraAudio) && rows[i].audioTrack >= 0) {
      addSpan("a" + std::to_string(rows[i].audioTrack), span);
    }
  }
  for (auto& [key, spans] : lanes) {
    // A stable sort keeps rows with equal spans in list order, so the failure names them in that
    // order.
    std::stable_sort(spans.begin(), spans.end(), [](const Interval& a, const Interval& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    // With spans in start order, comparing neighbours is enough to find an overlap. 0–5 and 5–8
    // pass; 0–5 and 4–8 fail.
    for (std::size_t k = 1; k < spans.size(); ++k) {
      if (spans[k].start < spans[k - 1].end - kOverlapSec) {
        return writerError("OUTPUT_LANE_OVERLAP",
                           key + " rows " + std::to_string(spans[k - 1].row) + "," + std::to_string(spans[k].row));
      }
    }
  }

  // Dense lanes: pictures from 0 up, sound from −1 down.
  std::set<int> videoLanes, audioLanes;
  for (const CheckedRow& c : rows) {
    const bool picture = c.row->kind == "video";
    if (picture) videoLanes.insert(c.videoTrack);
    if ((!picture || c.keepCameraAudio) && c.audioTrack >= 0) audioLanes.insert(c.audioTrack);
  }
  std::unordered_map<int, int> videoDense, audioDense;
  // The set runs in ascending order and the map's size is read before the insertion, so picture
  // lanes 2, 5, 7 become 0, 1, 2.
  for (int lane : videoLanes) videoDense.emplace(lane, static_cast<int>(videoDense.size()));
  // Sound lanes 0 and 3 become -1 and -2.
  for (int lane : audioLanes) audioDense.emplace(lane, -1 - static_cast<int>(audioDense.size()));

  double length = 0;
  for (const CheckedRow& c : rows) length = std::max(length, c.row->atSec - origin + c.row->outSec - c.row->inSec);
  if (!(length > 0)) return writerError("EMPTY_TIMELINE");
  // The length goes up to a whole frame: 10.01 s at 25 fps is 250.25 frames and becomes 251, or
  // 10.04 s. The tiny subtraction stops rounding noise from adding a frame.
  length = std::ceil(length * fps - 0.00000001) / fps;

  struct Asset {
    std::string id, name, url;
    double durationSec = 0;
    bool picture = false, sound = false;
    fcpxml::RationalTime start;  // the media's own start (its timecode, a recorder's time reference)
  };
  std::vector<Asset> assets;
  std::unordered_map<std::string, std::size_t> assetOf;
  std::vector<std::size_t> rowAsset(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CheckedRow& c = rows[i];
    const ExportRow& r = *c.row;
    auto [it, added] = assetOf.emplace(r.mediaPath, assets.size());
    if (added) {
      Asset asset;
      // "r1" is the format's id, so assets count from "r2".
      asset.id = "r" + std::to_string(assets.size() + 2);
      asset.name = assetName(r.mediaPath);
      asset.url = c.url;
      // Taken from the first row that names the path; later rows of the same file share this
      // start.
      asset.start = fcpxml::mediaStart(r, fps);
      assets.push_back(std::move(asset));
    }
    // The reference is taken only after the push_back above, which may move the vector's storage.
    Asset& a = assets[it->second];
    rowAsset[i] = it->second;
    // The longest of the known media length and all out points used, so no clip runs past its
    // asset.
    a.durationSec = std::max({a.durationSec, r.outSec, c.mediaDurationSec.value_or(0)});
    const bool picture = r.kind == "video";
    a.picture = a.picture || picture;
    a.sound = a.sound || !picture || (c.keepCameraAudio && c.audioTrack >= 0);
  }

  xml_text::Lines lines(" ");
  lines.reserve(256 + rows.size() * 200);
  auto line = [&lines](int indent, const std::string& text) { lines.line(indent, text); };
  const std::string frameDur = *frameDuration(fps);
  const std::string lengthText = timeText(length, fps);
  lines.head(std::nullopt);
  line(0, "<fcpxml version=\"1.10\">");
  line(2, "<resources>");
  line(4, Element("format")
              .attr("id", "r1")
              .attr("name", "FFVideoFormatCorvanite")
              .attr("frameDuration", frameDur)
              .attr("width", std::to_string(static_cast<long long>(options.width)))
              .attr("height", std::to_string(static_cast<long long>(options.height)))
              .attr("colorSpace", "1-1-1 (Rec. 709)")
              .empty());
  for (const Asset& a : assets) {
    Element e("asset");
    e.attr("id", a.id).attr("name", a.name).attr("start", fcpxml::timeText(a.start)).attr("duration", assetDurationText(a.durationSec));
    if (a.picture) e.attr("hasVideo", "1");
    if (a.sound) e.attr("hasAudio", "1");
    line(4, e.open());
    line(6, Element("media-rep").attr("kind", "original-media").attr("src", a.url).empty());
    line(4, "</asset>");
  }
  line(2, "</resources>");
  fcpxml::openTimeline(lines, eventName, *name, lengthText, "Corvanite synchronized device lanes");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CheckedRow& c = rows[i];
    const ExportRow& r = *c.row;
    const std::string& ref = assets[rowAsset[i]].id;
    // The gap starts at 0s, so an offset is simply the time since the origin. The clip's start
    // adds the asset's own: an asset starting at 36000 s with an in-point of 2 s gives 36002 s.
    auto element = [&](const char* tag, int lane, bool sound) {
      Element e(tag);
      e.attr("name", c.name)
          .attr("ref", ref)
          .attr("lane", std::to_string(lane))
          .attr("offset", timeText(r.atSec - origin, fps))
          .attr("start", fcpxml::clipStart(assets[rowAsset[i]].start, timeText(r.inSec, fps)))
          .attr("duration", timeText(r.outSec - r.inSec, fps));
      if (sound && c.audioSource > 1) e.attr("srcID", std::to_string(c.audioSource));
      line(8, e.empty());
    };
    if (r.kind == "video") {
      element("video", videoDense.at(c.videoTrack), false);
      // Kept camera audio becomes a second element with the same asset, offset and range, on its
      // own sound lane.
      if (c.keepCameraAudio && c.audioTrack >= 0) element("audio", audioDense.at(c.audioTrack), true);
    } else {
      element("audio", audioDense.at(c.audioTrack), true);
    }
  }
  // Closes by hand, innermost first, what openTimeline left open; the two must stay matched.
  line(12, "</gap>");
  line(10, "</spine>");
  line(8, "</sequence>");
  line(6, "</project>");
  line(4, "</event>");
  line(2, "</library>");
  line(0, "</fcpxml>");

  Built built;
  built.xml = lines.take();
  built.report.name = *name;
  built.report.originSec = origin;
  built.report.durationSec = length;
  built.report.placements = static_cast<int>(rows.size());
  built.report.assets = static_cast<int>(assets.size());
  built.report.videoLanes = static_cast<int>(videoLanes.size());
  built.report.audioLanes = static_cast<int>(audioLanes.size());
  return built;
}

}  // namespace corvanite::fcpxml_resolve
