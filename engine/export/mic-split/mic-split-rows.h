// The exact mic for the FCPXML targets: `splitRows` runs the mic pass over
// export rows through a minimal FCP 7 XML text and answers the rows with the
// recorder rows that were measured cut into original and piece parts.
//
// Times are seconds, frames those of `fps`. Works on copies: on a failure
// (the pass could not run: piece folder, ffmpeg) the caller's rows are left
// exactly as they were and the Failure says why.
#pragma once

#include <vector>

#include "engine/export/fcpxml/fcpxml-rows.h"
#include "engine/export/mic-split/mic-split.h"

namespace corvanite::mic_split {

struct SplitRowsOptions {
  double fps = 25;
  std::string ffmpeg;
  std::filesystem::path outDir;
  StreamFor streamFor;
  ProgressFn onMeasure;
  ProgressFn onProgress;
  ProcessRunner* runner = nullptr;
};

struct SplitRowsResult {
  std::vector<fcpxml::ExportRow> rows;
  MicSplitReport report;
};

// The one-line document `splitRows` measures (cameras moved onto frames in
// `rows` first).
std::string rowsDocument(std::vector<fcpxml::ExportRow>& rows, double fps);

Expected<SplitRowsResult> splitRows(const std::vector<fcpxml::ExportRow>& rows,
                                    const SplitRowsOptions& opts);

}  // namespace corvanite::mic_split
