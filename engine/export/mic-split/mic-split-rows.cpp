/*
 * Turns export rows into clips counted in whole frames, hands them to the mic pass and converts
 * the parts it answers back into rows in seconds. splitRows drives this: it snaps the cameras
 * first, because rowsInput rounds in-points to frames, then builds the input, runs the pass and
 * replaces measured recorder rows by their parts. The index lists in RowsInput tie the pass's
 * clips to the rows they came from, so rows must not be added or reordered in between.
 */
#include "engine/export/mic-split/mic-split-rows.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/base/rounding.h"

namespace corvanite::mic_split {
namespace {

using fcpxml::ExportRow;

// A picture without kept sound is neither camera nor recorder and passes through unchanged.
bool isCamera(const ExportRow& r) { return r.kind == "video" && r.keepCameraAudio; }
bool isRecorder(const ExportRow& r) { return r.kind == "audio"; }

// The rate an editor reads back from a rate stated as a rounded timebase and
// an NTSC flag.
std::optional<double> statedRate(double fps) {
  // 29.97 rounds to 30 and is off by 0.03, so it is stated as 30000/1001; 25 is stated as 25. A
  // rate such as 0.4 rounds to 0 and gives nothing.
  const auto timebase = jsRoundToInt(fps);
  if (timebase <= 0) return std::nullopt;
  const bool ntsc = std::fabs(fps - static_cast<double>(timebase)) > 0.001;
  return ntsc ? static_cast<double>(timebase) * 1000.0 / 1001.0 : static_cast<double>(timebase);
}

}  // namespace

void snapCameras(std::vector<ExportRow>& rows, double fps) {
  for (auto& r : rows) {
    if (!isCamera(r)) continue;
    // At 25 fps an in-point of 1.03 s is frame 25.75, which moves to 26, or 1.04 s. Shifting both
    // ends equally keeps the length, and the row's timeline position is not touched.
    const double shift = jsRound(r.inSec * fps) / fps - r.inSec;
    r.inSec += shift;
    r.outSec += shift;
  }
}

std::optional<RowsInput> rowsInput(const std::vector<ExportRow>& rows, double fps) {
  const auto stated = statedRate(fps);
  if (!stated) return std::nullopt;
  RowsInput out;
  out.input.fps = *stated;
  auto clipOf = [&](const ExportRow& r, std::size_t i, bool camera) {
    MicClip c;
    c.id = (camera ? "cam-" : "rec-") + std::to_string(i);
    c.path = r.mediaPath;
    c.start = jsRoundToInt(r.atSec * fps);
    // The length is rounded by itself, so the frame count of a clip does not depend on where it
    // lies on the timeline.
    c.end = c.start + jsRoundToInt((r.outSec - r.inSec) * fps);
    c.in = jsRoundToInt(r.inSec * fps);
    // With no known media duration, the out-point is the furthest the media is known to reach.
    const double durSec = r.durationSec.value_or(r.outSec);
    // Rounds up so a last partial frame counts: 10.01 s at 25 fps is 250.25, so 251. The small
    // deduction keeps floating-point noise on an exact 250 from adding a frame.
    c.durationFrames = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(durSec * fps - 1e-9)));
    if (!camera) {
      const auto sr = static_cast<std::int64_t>(
          r.sampleRate && std::isfinite(*r.sampleRate) ? jsRound(*r.sampleRate) : 48000);
      if (sr > 0) c.sampleRate = static_cast<double>(sr);
    }
    return c;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (isCamera(rows[i])) {
      // Clip and row index are pushed together, so entry k of cameras belongs to row
      // cameraRows[k]; the recorders below follow the same rule.
      out.input.cameras.push_back(clipOf(rows[i], i, true));
      out.cameraRows.push_back(i);
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (isRecorder(rows[i])) {
      out.input.recorders.push_back(clipOf(rows[i], i, false));
      out.recorderRows.push_back(i);
    }
  }
  return out;
}

Expected<SplitRowsResult> splitRows(const std::vector<ExportRow>& input, const SplitRowsOptions& opts) {
  SplitRowsResult result;
  result.rows = input;  // the caller's rows stay as they are whatever happens here
  auto& rows = result.rows;
  // Without at least one of both kinds the rows go back before snapping, with an empty report.
  if (std::none_of(rows.begin(), rows.end(), isCamera) || std::none_of(rows.begin(), rows.end(), isRecorder))
    return result;
  const double fps = opts.fps > 0 ? opts.fps : kDefaultSequenceFps;
  snapCameras(rows, fps);
  const auto clips = rowsInput(rows, fps);
  // An unusable rate is reported beside the rows and is not a Failure.
  if (!clips) {
    result.report.error = "NO_SEQUENCE_RATE";
    return result;
  }
  auto pass = runMicPass(clips->input, opts);
  if (!pass) return pass.failure();
  result.report = pass->report;

  // Frames go back to seconds at the rate the pass counted in: at 30000/1001, frame 300 is 10.01
  // s.
  const double passFps = clips->input.fps;
  // Pieces on a track added for their recorder (cameras rolling together)
  // get an audio lane of their own after every lane in use.
  double nextLane = 0;
  for (const auto& r : rows) nextLane = std::max(nextLane, r.audioTrack + 1);
  std::map<std::pair<double, std::size_t>, double> addedLane;
  std::map<std::size_t, std::size_t> recorderOfRow;
  for (std::size_t k = 0; k < clips->recorderRows.size(); ++k) recorderOfRow[clips->recorderRows[k]] = k;

  std::vector<ExportRow> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ExportRow& row = rows[i];
    const auto recorder = recorderOfRow.find(i);
    // A recorder that was measured is written on the frames it was measured
    // on, cut into pieces or not; one that could not be stays as placed.
    const bool measured =
        recorder != recorderOfRow.end() &&
        std::any_of(result.report.measured.begin(), result.report.measured.end(),
                    [&](const MeasuredRecord& m) { return m.recorder == clips->input.recorders[recorder->second].id; });
    if (!measured) {
      out.push_back(row);
      continue;
    }
    const MicClip& rec = clips->input.recorders[recorder->second];
    std::vector<MicPart> parts = pass->recorders[recorder->second].parts;
    // A measured recorder that was not cut becomes one part over its full length, so it too goes
    // through the conversion to whole frames.
    if (parts.empty()) parts.push_back(MicPart{rec.start, rec.end, 0, std::nullopt, 0, std::nullopt});
    for (const MicPart& p : parts) {
      ExportRow part = row;
      // A piece is a file of its own and starts at 0. An original part keeps its offset: in 500,
      // start 100 and a part at 160 give 560.
      const std::int64_t in = p.piece ? 0 : rec.in + p.start - rec.start;
      part.atSec = static_cast<double>(p.start) / passFps;
      part.inSec = static_cast<double>(in) / passFps;
      part.outSec = part.inSec + static_cast<double>(p.end - p.start) / passFps;
      if (p.camera) part.name = row.name + " · " + rows[clips->cameraRows[*p.camera]].name;
      if (p.slot > 0) {
        // Parts with the same source lane and slot share one new lane. With lanes 0 to 2 in use
        // the first such pair gets 3 and the next pair 4; the counter advances just when an entry
        // was really added.
        auto [it, fresh] = addedLane.try_emplace({row.audioTrack, p.slot}, nextLane);
        if (fresh) ++nextLane;
        part.audioTrack = it->second;
      }
      if (p.piece) {
        part.mediaPath = p.piece->path;
        part.durationSec = static_cast<double>(p.piece->durationFrames) / passFps;
        part.micPiece = true;
        // The stream layout describes the recorder's file, so a piece takes the listened stream's
        // channel count and drops the layout.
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
