// Mic piece files: their content identity and names, cutting one piece into a
// hidden temporary file that is checked and renamed into place, the check
// that a piece on disk holds every planned sample, and the sweep of stale
// temporary files. A piece of an integer PCM WAV recorder at its own rate is
// made in-process: a copy of its samples at its own speed (mic-split-wav.h,
// the same samples ffmpeg's cut gives), resampled by libsoxr at any other
// (mic-split-resample.h); any other piece is cut by ffmpeg.
//
// Sample positions are whole samples of the recorder's stated rate, counted
// from the start of its listened stream (negative: before it). Failures are
// `Failure` values with "DISK_FULL" (no space) or "CUT_FAILED" (anything
// else); a failed cut leaves no file under the piece's name and no temporary.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/failure.h"
#include "engine/export/mic-split/hearing/mic-split-wav.h"
#include "engine/export/stream-layout.h"

namespace corvanite {
class AtomicFile;
class ProcessRunner;
}

namespace corvanite::mic_split {

inline constexpr const char* kPieceCacheTag = "v12";

// "v12|path|size|mtimeMs|first|count[|aN]"; an unreadable size is "?" and an
// unreadable time the current time, so such a piece is never reused.
// A piece that follows a recorder clock running off the picture's adds
// "|x<speed>" (recorder seconds per piece second, nine decimals).
std::string pieceIdentity(const std::string& recorderPath, long long firstSample,
                          long long sampleCount, const std::optional<StreamLayout>& layout,
                          double speed = 1.0);
// First 16 hexadecimal digits of the identity's SHA-1.
std::string pieceKey(const std::string& identity);
// "<recorder stem>-cam-<key>.wav", the stem shortened so that the name and
// its temporary stay within the file system's name limit.
std::string pieceFileName(const std::string& recorderPath, const std::string& key);
// ".<piece name>.<pid>.partial"
std::string pieceTempName(const std::string& pieceName, long pid);
// Whether a name is one of this engine's temporary piece names (any pid).
bool isPieceTempName(const std::string& name);

// Removes this engine's temporary piece files older than `staleAge` from
// `dir`; other files are never touched. Errors are ignored.
void sweepStaleTemporaries(const std::filesystem::path& dir,
                           std::chrono::seconds staleAge = std::chrono::minutes(10));

// A complete piece: 24-bit PCM at the rate, data = count x channels x 3 bytes
// and all of it present in the file.
bool pieceComplete(const std::filesystem::path& path, long long sampleCount, double sampleRate,
                   std::optional<int> channels);

// How an in-process cut writes its bytes into the piece's temporary file;
// empty: the file's own write. A failure's errno code says why ("ENOSPC").
// Tests put a full disk behind it.
using PieceWrite = std::function<std::optional<Failure>(AtomicFile& file, std::string_view bytes)>;

struct CutRequest {
  std::string ffmpeg;
  std::string recorderPath;
  std::filesystem::path piecePath;
  long long firstSample = 0;   // may be negative: leading silence
  long long sampleCount = 0;
  double sampleRate = 48000;
  std::optional<StreamLayout> layout;
  // Recorder seconds per piece second: other than 1 when the recorder's clock
  // runs off the picture's along the clip; the piece is then resampled so
  // that its head and its tail both sit on the picture.
  double speed = 1.0;
  PieceWrite write;
};

std::vector<std::string> cutArguments(const CutRequest& req, const std::filesystem::path& tempPath);

// "DISK_FULL" when the text mentions a full disk, else "CUT_FAILED".
std::string cutFailureCode(const std::string& text);

// Cuts the piece unless a complete one is already there. Answers whether an
// existing piece was reused.
Expected<bool> cutPiece(ProcessRunner& runner, const CutRequest& req);

}  // namespace corvanite::mic_split
