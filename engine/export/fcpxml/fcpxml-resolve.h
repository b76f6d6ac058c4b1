// DaVinci Resolve FCPXML 1.10 writer (module `fcpxml-resolve`).
//
// `build` validates every export row, then writes each picture and each sound
// as its own story element connected to one gap, every device lane on its own
// dense track (pictures on lanes 0, 1, ...; sound on −1, −2, ...). No
// multicam. `fileUrl` gives the file URL of a media path (also used by the
// Final Cut writer); `frameDuration` and `time` write Resolve's time values.
//
// Times are seconds; the timeline starts at the earliest row, taken down to
// a whole frame, so that pictures on whole frames of the plan stay on whole
// frames of the document. Rates are frames per second.
//
// Failures are values: `Failure::code` is the writer's code ("NO_PLACEMENTS",
// "INVALID_KIND", "INVALID_NUMBER", "INVALID_INTEGER", "INVALID_SOURCE_RANGE",
// "MISSING_VIDEO_LANE", "MISSING_AUDIO_LANE", "INVALID_MEDIA_PATH",
// "MEDIA_PATH_NOT_ABSOLUTE", "INVALID_TIMELINE_NAME", "OUTPUT_LANE_OVERLAP",
// "EMPTY_TIMELINE", "INVALID_XML_TEXT") and `Failure::detail` the message:
// the code, followed by ": " and the detail when there is one
// ("MISSING_AUDIO_LANE: 7", "OUTPUT_LANE_OVERLAP: a2 rows 3,4").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/export/fcpxml/fcpxml-rows.h"

namespace corvanite::fcpxml_resolve {

using fcpxml::ExportRow;

// A failure whose detail is "CODE" or "CODE: detail".
Failure writerError(std::string code, std::string_view detail = {});

// The name an asset carries: the media file's last path component, cleaned
// (control characters become spaces, bytes that are not UTF-8 U+FFFD).
std::string assetName(std::string_view mediaPath);

// "file:///..." for an absolute POSIX path, "file:///C:/..." for a drive path,
// "file://server/share/..." for a network path; components percent-encoded.
// "INVALID_MEDIA_PATH" (empty or holding NUL), "MEDIA_PATH_NOT_ABSOLUTE".
Expected<std::string> fileUrl(std::string_view path);

// "1/25s", "1001/30000s", "80000/1000000s"; "INVALID_NUMBER: fps" for a rate
// that is not finite or below 1.
Expected<std::string> frameDuration(double fps);

// With a rate, a whole number of frames in the frame form ("50/25s",
// "30030/30000s"); otherwise microseconds ("2000400/1000000s").
// "INVALID_NUMBER: time" for a time that is not finite.
Expected<std::string> time(double seconds, std::optional<double> fps = std::nullopt);

// One row after validation (index = position in the list, from 0).
struct CheckedRow {
  const ExportRow* row = nullptr;
  std::string name;            // the row's name, else the file name, else "media"
  std::string url;             // fileUrl of the path
  int videoTrack = -1;
  int audioTrack = -1;
  bool keepCameraAudio = true;
  std::optional<double> mediaDurationSec;  // the row's durationSec when above 0
  int audioSource = 1;                     // listened stream + 1, else 1
};

// Every row in order, checks in the writer's order; the first refusal wins.
Expected<std::vector<CheckedRow>> checkRows(const std::vector<ExportRow>& rows);

// The given name, else `fallback`, trimmed: "INVALID_TIMELINE_NAME" when
// empty or holding NUL, CR or LF; "INVALID_XML_TEXT" for other control text.
Expected<std::string> checkTimelineName(std::string_view given, std::string_view fallback);

// fps, width, height: finite, at least 1; width and height whole.
std::optional<Failure> checkFormat(double fps, double width, double height);

struct BuildOptions {
  double fps = fcpxml::kNaN;
  double width = 1920;
  double height = 1080;
  std::string name;       // timeline name; empty: "Corvanite Sync"
  std::string eventName;  // empty: "Corvanite Sync"
};

struct BuildReport {
  std::string name;
  double originSec = 0;
  double durationSec = 0;
  int placements = 0;
  int assets = 0;
  int videoLanes = 0;
  int audioLanes = 0;
};
// {format "FCPXML 1.10", name, originSec, durationSec, placements, assets, videoLanes, audioLanes}
Json toJson(const BuildReport& report);

struct Built {
  std::string xml;
  BuildReport report;
};

Expected<Built> build(const std::vector<ExportRow>& placements, const BuildOptions& options);

}  // namespace corvanite::fcpxml_resolve
