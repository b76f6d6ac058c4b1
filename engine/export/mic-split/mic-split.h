// Mic pieces and the sync check of the finished file (module `mic-split`).
//
// The pass (mic-pass.h) gives every camera clip its own sample-exact WAV piece
// of each recorder under it, named "<recorder> · <camera>", linked to the
// picture and cut from that camera's own measured offset near its head and
// its tail (a recorder clock running off the picture's is followed by
// resampling the piece); pieces of cameras that roll together go on further
// sound tracks. The targets take it over their own clips (mic-split-premiere.h,
// mic-split-rows.h). `verify` measures a finished text pair by pair at head
// and tail, holding each camera to its own piece (2 ms by default).
// `streamLookup` tells both which audio stream of a multi-stream file the sync
// listened to.
//
// Times in the documents are whole frames of the sequence rate; errors are in
// milliseconds, positive when the timeline plays the recorder ahead of the
// picture. Expected refusals are report fields ("NO_SEQUENCE_RATE", "weak",
// "implausible", "DISK_FULL", "CUT_FAILED"). A pass that cannot run at all
// returns a Failure: the piece folder cannot be made (the errno code), or
// ffmpeg cannot be run ("FFMPEG_MISSING", "FFMPEG_FAILED"); the caller reports
// it as {"error": message}. Measuring and the check run one process at a
// time; the pass cuts its pieces over a small pool (see mic-pass.h).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/folder-ingest-entry.h"
#include "engine/base/json-writer.h"
#include "engine/export/mic-split/hearing/mic-split-audio.h"
#include "engine/export/mic-split/pieces/mic-split-pieces.h"
#include "engine/timeline/completed-plan.h"

namespace corvanite {
class ProcessRunner;
}

namespace corvanite::mic_split {

inline constexpr int kXcRate = 16000;             // XC_SR, Hz
inline constexpr double kSearchSec = 0.25;        // SEARCH_SEC
inline constexpr double kExcerptSec = 20.0;       // EXCERPT_SEC
inline constexpr double kMinPeakRatio = 20.0;     // MIN_PEAK_RATIO
inline constexpr double kMinSimilarity = 0.12;
inline constexpr double kMinPieceSec = 1.0;       // MIN_PIECE_SEC
inline constexpr double kKeepMs = 0.2;
// A camera span at least this long is measured near both ends, so that its
// piece follows a recorder clock that runs off the picture's.
inline constexpr double kRateSpanSec = 8.0;
// Clock rates further off than this (error seconds per second) are a mis-match.
inline constexpr double kMaxClockOffRate = 0.001;
// Head and tail of one span parting from the rate they were heard at by more
// than this (ms, far beyond what one measurement misses) prove that the
// camera's own clock runs off the one the recorder was rated against.
inline constexpr double kCameraClockMs = 0.3;

// Media path -> the layout of its audio streams, or nothing.
using StreamFor = std::function<std::optional<StreamLayout>(const std::string& path)>;
using ProgressFn = std::function<void(int n, int total)>;

// From the inventory's entries and the sync report: a layout for every file
// whose audio record lists at least two streams.
StreamFor streamLookup(const std::vector<folder_ingest::InventoryEntry>& inventory,
                       const timeline::CompletedReport& syncReport);

// Media path -> how fast a recorder's clock runs against the cameras' (ppm,
// positive: its sound advances faster than the picture), or nothing.
using RateFor = std::function<std::optional<double>(const std::string& path)>;

// From the sync report: the rate of every recorder the sync's clock fit rated
// ("recorder-fit" witnesses of its drift list), by the recorder's path. A
// recorder the sync re-timed is played from its copy, which no path here names.
RateFor rateLookup(const timeline::CompletedReport& syncReport);

struct SplitOptions {
  std::string ffmpeg;                 // program path (or bare name)
  std::filesystem::path outDir;       // piece folder
  bool matchingTimecode = false;      // Premiere: pieces' timecode from the timeline
  StreamFor streamFor;                // none: no layouts
  // Recorders whose rate is known: their pieces follow it, placed by the
  // measurements along each camera; none, or a recorder it does not rate:
  // the rate measured along each camera's own span, as for a camera whose
  // ends part from the known rate (its own clock runs off the reference's).
  RateFor rateFor;
  PieceWrite pieceWrite;              // none: pieces copied in-process go straight to their files
  ProgressFn onMeasure;               // before each recorder clip, n from 0
  ProgressFn onProgress;              // before each piece that does not keep, n from 1
  // Each piece file the pass wrote (not one it reused), once it is in place:
  // what a failed export takes back.
  std::function<void(const std::filesystem::path&)> onMade;
  ProcessRunner* runner = nullptr;    // none: real processes
  // The export's decoder, which the check then reads from too; none: one of
  // the pass's own over `runner`.
  MediaDecoder* decoder = nullptr;
};

struct MeasuredRecord {
  std::string camera, recorder;
  double errMs = 0;   // one decimal
  double ratio = 0;   // rounded
};

struct SkippedRecord {
  std::string camera, recorder;
  std::string reason;                  // "weak" or "implausible"
  std::optional<double> ratio;         // weak: first listen's ratio, null when nothing located
  double errMs = 0;                    // implausible
};

struct FailedRecord {
  std::string camera;      // camera clip ids over the stretch joined by "+"
  std::string code;        // "DISK_FULL" or "CUT_FAILED"
  std::string cameraFile;  // the camera clip's media file name, for messages (not in the report)
  std::string detail;      // why, for messages (not in the report)
};

struct MicSplitReport {
  int pieces = 0;
  std::vector<MeasuredRecord> measured;
  std::vector<SkippedRecord> skipped;
  std::vector<FailedRecord> failed;
  std::optional<std::string> error;  // "NO_SEQUENCE_RATE"
};
Json toJson(const MicSplitReport& report);

struct VerifyOptions {
  std::string ffmpeg;
  double limitMs = 2.0;
  StreamFor streamFor;
  ProgressFn onProgress;             // before each pair, n from 1
  ProcessRunner* runner = nullptr;
  MediaDecoder* decoder = nullptr;   // the export's (as for the pass); none: one of its own over `runner`
};

struct BadPair {
  std::string camera, recorder;  // clip names
  double errMs = 0;
  std::optional<std::string> where;  // FCPXML: "sequence" or "multicam"
};

// One measured camera/recorder-clip pair, at the head and the tail of their
// overlap. `own`: the clip is the camera's own mic piece (named "<recorder> ·
// <camera>" and lying inside the camera's span), held to the limit; other
// pairs of a camera that has its own piece are reported only.
struct CheckedPair {
  std::string camera, piece, recorder;   // clip names; recorder: the piece's recorder
  std::optional<double> headErrMs, tailErrMs;  // one decimal; null: not measured
  bool own = false;
  std::optional<std::string> where;      // FCPXML: "sequence" or "multicam"
};

struct SyncCheckReport {
  int checked = 0;
  int unchecked = 0;
  double maxErrMs = 0;                   // over the pairs that are held to a limit
  std::vector<BadPair> bad;
  std::vector<CheckedPair> pairs;
  std::optional<std::string> error;  // "NO_SEQUENCE_RATE"
};
Json toJson(const SyncCheckReport& report);

Expected<SyncCheckReport> verify(const std::string& xml, const VerifyOptions& opts);
// The same check over an FCPXML 1.10/1.11 text: the sequence's pairs, then the
// multicam's that do not repeat them; `bad` records carry `where`. A text that
// is not XML fails with "FCPXML_UNREADABLE".
Expected<SyncCheckReport> verifyFcpxml(const std::string& xmlText, const VerifyOptions& opts);

// {"error": "<code>: <detail>"}, what the export records when a check cannot run.
Json toJson(const Failure& failure);

}  // namespace corvanite::mic_split
