// Export rows shared by the two FCPXML writers (Final Cut and Resolve).
//
// `rowsFromEngine` turns every row of the edited plan, joined to its
// inventory entry by path, into one `ExportRow`; `snapPictures` moves every
// group of rows by one amount so that its first picture sits on a whole frame
// (relative timing inside a group never changes); `exportRows` runs both and
// then the caller's row callback (the mic pieces). `pickFormat` chooses the
// sequence rate and frame size the writers declare.
//
// Times are seconds; `atSec` is the timeline position, `inSec`/`outSec` the
// used span of the media (half-open). Lanes are the plan's track numbers (−1:
// none). Rates are frames per second; `workingRate` turns a rate that names a
// whole or an NTSC rate into its exact value (29.97 -> 30000/1001), so that
// frames counted here are the frames the documents declare.
//
// Failures: a sequence rate that is given but not a finite number of at
// least 1 is refused with "INVALID_NUMBER" (detail "INVALID_NUMBER: fps").
// Nothing else here fails; a missing number stays NaN and the writers refuse
// it with their own codes.
#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/folder-ingest-entry.h"
#include "engine/base/json-writer.h"
#include "engine/base/sequence-rate.h"
#include "engine/core/placement-row.h"
#include "engine/export/stream-layout.h"
#include "engine/export/xml-text.h"
#include "engine/timeline/completed-plan.h"

namespace corvanite::fcpxml {

using StreamLayout = mic_split::StreamLayout;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ExportRow {
  std::string kind;  // "video" or "audio"
  std::string name;
  std::string mediaPath;
  double inSec = kNaN;
  double outSec = kNaN;
  double atSec = kNaN;
  double videoTrack = -1;
  double audioTrack = -1;
  bool keepCameraAudio = true;
  bool synced = false;
  std::string sourceId;
  std::optional<std::string> deviceKey;
  std::optional<std::string> deviceLabel;
  std::string groupKey;
  std::optional<double> sampleRate;
  std::optional<double> width, height, fps;
  std::optional<double> channels;
  std::optional<StreamLayout> audioStreams;
  std::optional<double> durationSec;
  bool micPiece = false;
  // Start timecode of a picture file: frames since midnight at its own rate
  // (`fps`), drop-frame numbers left out; none when the file carries none.
  std::optional<std::int64_t> timecodeFrames;
  // A Broadcast-WAV file's time reference (samples since midnight at
  // `sampleRate`); set only on a row that references the recorder's own file.
  std::optional<std::int64_t> timeReferenceSamples;
};

// A row written as JSON (field names as above; absent optionals as null) and
// read back; a number field that is absent or not a number reads as NaN.
Json toJson(const ExportRow& row);
ExportRow rowFromJson(const Json& value);

// Rate used for counting frames: a rate within 0.000001 of a whole number is
// that number; one within 0.002 of m x 1000 / 1001 (m = rate x 1.001 rounded,
// not whole) is exactly m x 1000 / 1001; any other rate as given.
double workingRate(double fps);

// The sequence rate: `given`, else the report's `sequenceFps` (missing or
// null: 25; not a finite number: refused), else 25; refused when the chosen
// one is not finite or below 1.
Expected<double> sequenceRate(std::optional<double> given, const plan::RowField<double>& reportFps);

struct RowOptions {
  double fps = kDefaultSequenceFps;  // the sequence rate (already chosen)
  bool includeUnmatched = true;
};

// `completed`: the edited result; `inventory`: the inventory's entries.
std::vector<ExportRow> rowsFromEngine(const timeline::CompletedResult& completed,
                                      const std::vector<folder_ingest::InventoryEntry>& inventory,
                                      const RowOptions& options);

// Moves each group key by the amount that puts its first picture on a frame,
// then sets every picture within 0.000001 s of a frame exactly on it.
void snapPictures(std::vector<ExportRow>& rows, double fps);

// The caller's row callback (mic pieces): the new rows, or nothing to keep them.
using AdjustRows = std::function<std::optional<std::vector<ExportRow>>(const std::vector<ExportRow>& rows, double fps)>;

struct PreparedRows {
  std::vector<ExportRow> rows;
  double fps = kDefaultSequenceFps;  // the working sequence rate
};

// Steps shared by both writers: rate, rows, picture snap, callback (called
// only when there is at least one row).
Expected<PreparedRows> exportRows(const std::vector<folder_ingest::InventoryEntry>& inventory,
                                  const timeline::CompletedResult& completed,
                                  std::optional<double> fps,
                                  bool includeUnmatched, const AdjustRows& adjustRows);

struct Format {
  double fps = kDefaultSequenceFps;
  int width = 1920;
  int height = 1080;
};

// Rate: `fps`, else the rate of the first picture with a size, else 25. Size:
// the dominant frame size of the pictures (one item per path: first row's
// size and length), else the first picture's size, else 1920 x 1080.
Format pickFormat(const std::vector<ExportRow>& rows, std::optional<double> fps);

// Last component of a path; slashes and backslashes both separate.
std::string lastComponent(const std::string& path);

// Opens the one timeline both targets write: library, event, project, the
// sequence (format "r1", 48k stereo, starting at 0s) and its spine with the
// gap named `gapName` that holds every lane. The writer closes them.
void openTimeline(xml_text::Lines& lines, const std::string& event, const std::string& project,
                  const std::string& duration, const std::string& gapName);

}  // namespace corvanite::fcpxml
