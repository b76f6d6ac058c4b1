// The export's refusal to write over what it reads.
//
// `checkOutPath` is asked before an export writes anything. It refuses, with
// a code and a detail naming the file:
//   "OUT_PATH_IS_MEDIA"      the out path is a file of the inventory or a
//                            media file the result plays (same path, through a
//                            link, or the same file through a hard link);
//                            an inventory side file that is a previous export
//                            of this engine may be replaced;
//   "OUT_PATH_IS_INPUT"      the out path is the report or result file read;
//   "OUT_PATH_IN_SOURCE"     the out path is an existing file inside a scanned
//                            folder that is not an interchange file (a
//                            previous export); a new file there is fine;
//   "OUT_FOLDER_HOLDS_MEDIA" the "<name>_media" or "<name>_mic" folder beside
//                            the out path is, or holds, inventory files, so
//                            copies and pieces could land on media;
//   "EISDIR"                 the out path is a folder.
// Reads file statuses and at most 4 KiB of an existing out path.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/inventory-report.h"
#include "engine/base/json-writer.h"
#include "engine/timeline/completed-plan.h"

namespace corvanite::cli {

struct ExportInputs {
  const folder_ingest::InventoryReport& report;  // the inventory
  const timeline::CompletedResult& result;  // the stored result
  std::vector<std::filesystem::path> jobFiles;  // report and result files
};

std::optional<Failure> checkOutPath(const std::filesystem::path& outPath, const ExportInputs& inputs);

// Whether a file's first bytes are an FCP 7 XML or FCPXML document.
bool looksLikeInterchangeFile(const std::filesystem::path& file);

}  // namespace corvanite::cli
