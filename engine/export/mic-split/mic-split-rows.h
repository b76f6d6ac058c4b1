// The exact mic for the FCPXML targets: `splitRows` runs the mic pass over
// export rows and answers the rows with every recorder row that was measured
// cut into original and piece parts.
//
// Times are seconds, frames those of `fps`. Works on copies: on a failure
// (the pass could not run: piece folder, ffmpeg) the caller's rows are left
// exactly as they were and the Failure says why.
#pragma once

#include <vector>

#include "engine/export/fcpxml/fcpxml-rows.h"
#include "engine/export/mic-split/pass/mic-pass.h"

namespace corvanite::mic_split {

// The pass's options (`matchingTimecode` does not apply to rows) and the
// sequence rate of the rows.
struct SplitRowsOptions : SplitOptions {
  double fps = kDefaultSequenceFps;
};

struct SplitRowsResult {
  std::vector<fcpxml::ExportRow> rows;
  MicSplitReport report;
};

// Every camera row (a picture that keeps its sound) with its in-point moved
// onto the nearest whole frame of `fps`, its out-point by as much.
void snapCameras(std::vector<fcpxml::ExportRow>& rows, double fps);

// The rows as the mic pass takes them: cameras "cam-<row>", recorders
// "rec-<row>" (rows counted from 0), on whole frames of `fps`. The pass counts
// in the rate an editor reads from the rounded timebase (NTSC when `fps` is
// not whole); nothing when that timebase is 0.
struct RowsInput {
  MicInput input;
  std::vector<std::size_t> cameraRows, recorderRows;  // row of each clip
};
std::optional<RowsInput> rowsInput(const std::vector<fcpxml::ExportRow>& rows, double fps);

Expected<SplitRowsResult> splitRows(const std::vector<fcpxml::ExportRow>& rows,
                                    const SplitRowsOptions& opts);

}  // namespace corvanite::mic_split
