// Premiere Pro export: FCP 7 XML (`xmeml` version 4) from the edited plan.
//
//   fromFolder   joins the edited plan to the inventory: one input row per plan
//                row, plus one `unmatched` row per included file that has no
//                plan row and was not excluded; every included file is
//                accounted for.
//   build        tests the input through the gates, in their order, and only
//                when all pass writes the document text and its read-back
//                manifest (`layout` then `render`, premiere-xml-layout.h).
//                A gate refuses; it never repairs.
//
// The input is a PremiereXmlInput (premiere-xml-input.h), the read-back
// manifest a ReadbackManifest (premiere-xml-manifest.h).
//
// Times are seconds in the records and whole frames of the sequence rate in
// the document (frames = round(seconds x fps), halves up). Track and lane
// numbers count from 0 in the records and from 1 in the document's links.
// Everything here is pure: no file is read, no argument changed.
//
// Failures are values: `Failure::code` is the upper-case code ("XML_BAD_RATE",
// "FOLDER_XML_ENTRY_MISSING", ...), `Failure::detail` the JSON text of the
// detail record ("null" when the gate names none). A sequence rate that is
// neither whole nor NTSC (12.5, 59.92) cannot be stated in the document's
// timebase without the clips drifting, so `build` refuses it with
// "XML_RATE_NOT_REPRESENTABLE".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/inventory-report.h"
#include "engine/base/json-writer.h"
#include "engine/export/premiere/premiere-xml-input.h"
#include "engine/export/premiere/premiere-xml-manifest.h"
#include "engine/timeline/completed-plan.h"
#include "engine/timeline/timeline-model.h"

namespace corvanite::premiere_xml {

// A frame rate as the document states it.
struct Rate {
  double fps = 0;     // as given
  int timebase = 0;   // fps rounded
  bool ntsc = false;  // not whole and within 0.02 of timebase x 1000 / 1001
};

// Null for a rate that is not finite, 0 or less, or above 240.
std::optional<Rate> rate(double fps);

// Whether frames counted at `fps` land where the document's timebase puts
// them: a whole rate, or an NTSC rate within 0.0001 of timebase x 1000 / 1001.
bool representable(const Rate& r);

// The sixteen label names ("Violet" ... "Yellow"); null outside 0-15 or not whole.
std::optional<std::string> labelName(double labelColor);

// The picture size with the greatest running time (at least 1 ms each) over
// the pictures; ties keep the size seen first. A size not finite and above 0
// counts not.
struct FrameSize {
  int width = 0;
  int height = 0;
};
struct SizedPicture {
  std::optional<double> width, height;
  std::optional<double> durationSec;
};
std::optional<FrameSize> dominantFrameSize(const std::vector<SizedPicture>& pictures);

// File URL of a media path: "file://localhost/..." for absolute and drive
// paths, "file://host/..." for network paths; components percent-encoded.
// Null for an empty path, one holding NUL, or a relative path.
std::optional<std::string> encodedPath(std::string_view path);

// The output contract's own test (no contract: valid).
bool validOutputContract(const std::optional<OutputContract>& contract, const std::vector<TrackLabel>& trackLabels);

// `fromFolder` options.
struct FolderOptions {
  std::vector<std::string> excludePaths;
  std::string jobId;
  std::string sequenceName;
  bool includeUnmatched = true;
  std::optional<timeline::ColorChoice> labelColors;  // the export's colour choice, if any
};

// Every included file of the inventory: placed, on the shelf (unmatched) or
// missing (excluded; their ids).
struct ExportAccounting {
  std::size_t included = 0, placed = 0, unmatched = 0;
  std::vector<std::string> missing;
};
Json toJson(const ExportAccounting& accounting);

struct FolderInput {
  PremiereXmlInput input;
  ExportAccounting accounting;
};

// `report` is the inventory, `completed` the edited result.
// Codes: "FOLDER_XML_INPUT_INVALID", "FOLDER_XML_ENTRY_INVALID" {index},
// "FOLDER_XML_ENTRY_MISSING" {sourceId}.
Expected<FolderInput> fromFolder(const folder_ingest::InventoryReport& report, const timeline::CompletedResult& completed,
                                 const FolderOptions& options);

struct Document {
  std::string xml;  // UTF-8, tab-indented, every line ending with a line feed
  ReadbackManifest manifest;  // never written to disk
};

// Codes: "XML_BAD_RATE" ... "XML_OUTPUT_TRACK_OVERLAP", one per gate, and
// "XML_RATE_NOT_REPRESENTABLE".
Expected<Document> build(const PremiereXmlInput& input);

}  // namespace corvanite::premiere_xml
