#include "engine/export/mic-split/mic-split-rows.h"

#include <cmath>
#include <map>

#include "engine/base/rounding.h"
#include "engine/export/mic-split/mic-split-read.h"
#include "engine/export/mic-split/mic-split-rewrite.h"

namespace corvanite::mic_split {
namespace {

using fcpxml::ExportRow;

bool isCamera(const ExportRow& r) { return r.kind == "video" && r.keepCameraAudio; }
bool isRecorder(const ExportRow& r) { return r.kind == "audio"; }

std::string num(std::int64_t v) { return std::to_string(v); }

std::string fileName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string rowsDocument(std::vector<ExportRow>& rows, double fps) {
  for (auto& r : rows) {
    if (!isCamera(r)) continue;
    const double shift = jsRound(r.inSec * fps) / fps - r.inSec;
    r.inSec += shift;
    r.outSec += shift;
  }
  const auto timebase = jsRoundToInt(fps);
  const bool ntsc = std::fabs(fps - static_cast<double>(timebase)) > 0.001;
  const std::string rate = "<rate><timebase>" + num(timebase) + "</timebase><ntsc>" +
                           (ntsc ? "TRUE" : "FALSE") + "</ntsc></rate>";
  auto clip = [&](const ExportRow& r, std::size_t i, bool camera) {
    const std::string n = std::to_string(i);
    const std::int64_t start = jsRoundToInt(r.atSec * fps);
    const std::int64_t length = jsRoundToInt((r.outSec - r.inSec) * fps);
    const std::int64_t in = jsRoundToInt(r.inSec * fps);
    const double durSec = r.durationSec.value_or(r.outSec);
    const std::int64_t duration =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(durSec * fps - 1e-9)));
    std::string s = "<clipitem id=\"" + std::string(camera ? "cam-" : "rec-") + n + "\"><name>" +
                    escapeAttributeText(r.name) + "</name><start>" + num(start) + "</start><end>" +
                    num(start + length) + "</end><in>" + num(in) + "</in><out>" + num(in + length) +
                    "</out><file id=\"f-" + n + "\"><name>" +
                    escapeAttributeText(fileName(r.mediaPath)) + "</name><pathurl>" +
                    escapeAttributeText(pathToUrl(r.mediaPath)) + "</pathurl>" + rate + "<duration>" +
                    num(duration) + "</duration><media>";
    if (camera) {
      s += "<video/>";
    } else {
      const double sr = r.sampleRate && std::isfinite(*r.sampleRate) ? jsRound(*r.sampleRate) : 48000;
      const double ch = r.channels && std::isfinite(*r.channels) ? std::max(1.0, jsRound(*r.channels)) : 1;
      s += "<audio><samplecharacteristics><samplerate>" + num(static_cast<std::int64_t>(sr)) +
           "</samplerate></samplecharacteristics><channelcount>" + num(static_cast<std::int64_t>(ch)) +
           "</channelcount></audio>";
    }
    return s + "</media></file></clipitem>";
  };
  std::string x = "<xmeml version=\"4\"><sequence>" + rate + "<media><video><track>";
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (isCamera(rows[i])) x += clip(rows[i], i, true);
  x += "</track></video><audio>";
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (isRecorder(rows[i])) x += "<track premiereChannelType=\"mono\">" + clip(rows[i], i, false) + "</track>";
  return x + "</audio></media></sequence></xmeml>";
}

Expected<SplitRowsResult> splitRows(const std::vector<ExportRow>& input, const SplitRowsOptions& opts) {
  SplitRowsResult result;
  result.rows = input;  // the caller's rows stay as they are whatever happens here
  auto& rows = result.rows;
  if (std::none_of(rows.begin(), rows.end(), isCamera) ||
      std::none_of(rows.begin(), rows.end(), isRecorder))
    return result;
  const double fps = opts.fps > 0 ? opts.fps : 25;
  const std::string text = rowsDocument(rows, fps);
  SplitOptions so;
  so.ffmpeg = opts.ffmpeg;
  so.outDir = opts.outDir;
  so.streamFor = opts.streamFor;
  so.onMeasure = opts.onMeasure;
  so.onProgress = opts.onProgress;
  so.runner = opts.runner;
  auto split = mic_split::split(text, so);
  if (!split) return split.failure();
  result.report = split->report;

  const Document doc = readDocument(split->xml);
  const double docFps = doc.fps.value_or(fps);
  std::map<std::size_t, std::vector<std::size_t>> partsOf;  // row -> clip indices
  for (std::size_t ci : doc.recorders) {
    const std::string& id = doc.clips[ci].id;
    if (id.rfind("rec-", 0) != 0) continue;
    const std::size_t dash = id.find('-', 4);
    try {
      partsOf[std::stoul(id.substr(4, dash == std::string::npos ? std::string::npos : dash - 4))].push_back(ci);
    } catch (const std::exception&) {
    }
  }
  // Pieces on a track added for their recorder (cameras rolling together)
  // get an audio lane of their own after every lane in use.
  double nextLane = 0;
  for (const auto& r : rows) nextLane = std::max(nextLane, r.audioTrack + 1);
  std::map<std::pair<double, int>, double> addedLane;
  auto slotOf = [](const std::string& id) {
    const std::size_t t = id.find("-t", 4);
    if (t == std::string::npos) return 0;
    try {
      return std::stoi(id.substr(t + 2));
    } catch (const std::exception&) {
      return 0;
    }
  };
  std::vector<ExportRow> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ExportRow& row = rows[i];
    const std::string recId = "rec-" + std::to_string(i);
    const bool measured = isRecorder(row) &&
                          std::any_of(result.report.measured.begin(), result.report.measured.end(),
                                      [&](const MeasuredRecord& m) { return m.recorder == recId; });
    if (!measured || !partsOf.count(i)) {
      out.push_back(row);
      continue;
    }
    for (std::size_t ci : partsOf[i]) {
      const ClipItem& c = doc.clips[ci];
      ExportRow part = row;
      part.atSec = static_cast<double>(*c.start) / docFps;
      part.inSec = static_cast<double>(*c.in) / docFps;
      part.outSec = part.inSec + static_cast<double>(*c.end - *c.start) / docFps;
      if (!c.name.empty()) part.name = c.name;
      if (const int slot = slotOf(c.id); slot > 0) {
        auto [it, fresh] = addedLane.try_emplace({row.audioTrack, slot}, nextLane);
        if (fresh) ++nextLane;
        part.audioTrack = it->second;
      }
      if (c.fileId != "f-" + std::to_string(i)) {
        const FileDef& f = doc.files.at(c.fileId);
        part.mediaPath = f.path;
        part.durationSec = static_cast<double>(f.durationFrames.value_or(0)) / docFps;
        part.micPiece = true;
        if (row.audioStreams) {
          const auto& l = *row.audioStreams;
          if (l.index >= 0 && static_cast<std::size_t>(l.index) < l.channels.size())
            part.channels = l.channels[static_cast<std::size_t>(l.index)];
          part.audioStreams.reset();
        }
      }
      out.push_back(std::move(part));
    }
  }
  result.rows = std::move(out);
  return result;
}

}  // namespace corvanite::mic_split
