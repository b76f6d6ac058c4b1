/*
 * Names, cuts and checks the piece files. The identity string is hashed into a key, the key goes
 * into the file name, and cutPiece works on the path it is given: a complete piece there is
 * reused, otherwise the samples go into a hidden temporary file by copy, resampling or ffmpeg and
 * are renamed into place. pieceComplete judges both the piece already on disk and the fresh
 * temporary, so the two meet one rule.
 */
#include "engine/export/mic-split/pieces/mic-split-pieces.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "engine/base/hashing.h"
#include "engine/base/process-runner.h"
#include "engine/base/tool-arg.h"
#include "engine/base/wav-header.h"
#include "engine/export/name-limit.h"
#include "engine/media/disk-full.h"
#include "engine/export/mic-split/pieces/mic-split-resample.h"
#include "engine/export/mic-split/hearing/mic-split-wav.h"

namespace corvanite::mic_split {
namespace {

// Spans 24 of the five-second progress periods that cutArguments asks ffmpeg for; keep it well
// above that period.
constexpr std::chrono::milliseconds kCutIdle{120'000};

}  // namespace

std::string pieceIdentity(const std::string& recorderPath, long long firstSample,
                          long long sampleCount, const std::optional<StreamLayout>& layout,
                          double speed) {
  std::string size = "?";
  long long mtimeMs = 0;
  struct stat st {};
  if (::stat(recorderPath.c_str(), &st) == 0) {
    size = std::to_string(static_cast<long long>(st.st_size));
    mtimeMs = static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  } else {
    mtimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  }
  std::string id = std::string(kPieceCacheTag) + "|" + recorderPath + "|" + size + "|" +
                   std::to_string(mtimeMs) + "|" + std::to_string(firstSample) + "|" +
                   std::to_string(sampleCount);
  if (layout) id += "|a" + std::to_string(layout->index);
  // The suffix appears only when the speed is not exactly 1: 1.00005 adds "|x1.000050000". Speeds
  // that agree to nine decimals give the same identity.
  if (speed != 1.0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "|x%.9f", speed);
    id += buf;
  }
  return id;
}

std::string pieceKey(const std::string& identity) { return sha1Hex(identity).substr(0, 16); }

std::string pieceFileName(const std::string& recorderPath, const std::string& key) {
  const std::string suffix = "-cam-" + key + ".wav";
  // With a 16-digit key the suffix takes 25 bytes; the stem gets what remains after that and the
  // temporary name's additions.
  const std::size_t room = kFileNameMaxBytes - kTempNameExtraBytes - suffix.size();
  return shortenStem(std::filesystem::path(recorderPath).stem().string(), room) + suffix;
}

std::string pieceTempName(const std::string& pieceName, long pid) {
  return "." + pieceName + "." + std::to_string(pid) + ".partial";
}

bool isPieceTempName(const std::string& name) {
  // Has to follow pieceFileName and pieceTempName: ".rec-cam-0123456789abcdef.wav.4711.partial"
  // matches. If either name changes without this pattern, leftovers are no longer swept.
  static const std::regex kTemp(R"(^\..+-cam-[0-9a-f]{16}\.wav\.[0-9]+\.partial$)");
  return std::regex_match(name, kTemp);
}

void sweepStaleTemporaries(const std::filesystem::path& dir, std::chrono::seconds staleAge) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (!isPieceTempName(name)) continue;
    std::error_code sec;
    // Does not follow links, so a symbolic link under a temporary's name is left alone.
    auto status = std::filesystem::symlink_status(it->path(), sec);
    if (sec || !std::filesystem::is_regular_file(status)) continue;
    auto mtime = std::filesystem::last_write_time(it->path(), sec);
    // A younger file may belong to a cut still being written, perhaps by another process; one
    // exactly staleAge old stays too.
    if (sec || now - mtime <= staleAge) continue;
    std::filesystem::remove(it->path(), sec);
  }
}

bool pieceComplete(const std::filesystem::path& path, long long sampleCount, double sampleRate,
                   std::optional<int> channels) {
  auto info = readWavInfo(path);
  if (!info || info->bitsPerSample != 24 || info->channels < 1) return false;
  if (channels && info->channels != *channels) return false;
  // The header holds whole hertz, so a fractional rate is rounded first: 47952.05 is matched by
  // 47952.
  if (static_cast<double>(info->sampleRate) != std::round(sampleRate)) return false;
  const std::uint64_t want =
      static_cast<std::uint64_t>(sampleCount) * static_cast<std::uint64_t>(info->channels) * 3;
  // The header alone is not enough: a truncated file can still state the full length, so its real
  // size must reach the end of the data. One second of stereo at 48000 needs 48000 x 2 x 3 =
  // 288000 bytes.
  return info->dataBytes == want && info->dataOffset + want <= info->fileBytes;
}

namespace {
constexpr long long kSpeedGridRate = 960000;
}  // namespace

std::vector<std::string> cutArguments(const CutRequest& req, const std::filesystem::path& tempPath) {
  const long long rate = std::llround(req.sampleRate);
  const long long s = req.firstSample;
  const long long count = req.sampleCount;
  const long long pad = std::max(0LL, -s);
  // Seeks in whole seconds to at least five seconds before the piece; atrim then finds the exact
  // sample, counted from the seek point. At 48000 with s = 480000, pre is 5 and atrim starts at
  // 480000 - 240000 = 240000.
  const long long pre = std::max(0LL, std::max(0LL, s) / rate - 5);
  const bool resample = req.speed != 1.0;
  // Resampled: the recorder span the piece covers, plus a little for the filter's tail.
  const long long span = resample ? static_cast<long long>(std::ceil(static_cast<double>(count) * req.speed)) + 64
                                  : count;
  std::string filter = "atrim=start_pts=" + std::to_string(std::max(0LL, s) - pre * rate) +
                       ":end_pts=" + std::to_string(s + span - pre * rate) +
                       ",asetpts=PTS-STARTPTS";
  // Samples before the stream's start become silence. With s = -4800 and a count of 48000, atrim
  // takes 0 to 43200 and the delay of 4800 brings the total back to 48000.
  if (pad > 0) filter += ",adelay=" + std::to_string(pad) + "S:all=1";
  if (resample) {
    // A speed change of a few ppm: up to a fine grid, restated at the rate the
    // speed asks for (whole hertz on that grid: under 1 ppm), back down.
    const long long fine = kSpeedGridRate;
    // A speed of 1.00005 restates the grid as 960048, so the same samples play slightly faster.
    // The last atrim removes the surplus from the widened span.
    filter += ",aresample=" + std::to_string(fine) + ",asetrate=" +
              std::to_string(std::llround(static_cast<double>(fine) * req.speed)) + ",aresample=" +
              std::to_string(rate) + ",atrim=end_sample=" + std::to_string(count);
  }
  // A recorder that ends inside the piece still gives the planned count.
  filter += ",apad=whole_len=" + std::to_string(count);
  // Progress every few seconds on standard output: a long resampled piece on
  // a busy machine stays quiet otherwise, and its silence would read as a hang.
  std::vector<std::string> a = {req.ffmpeg, "-v", "error", "-nostdin", "-y", "-progress", "pipe:1", "-stats_period", "5"};
  if (pre > 0) a.insert(a.end(), {"-ss", std::to_string(pre)});
  a.insert(a.end(), {"-i", toolFileArg(req.recorderPath)});
  if (req.layout) a.insert(a.end(), {"-map", "0:a:" + std::to_string(req.layout->index)});
  // The container is named because ffmpeg cannot tell it from a name ending in ".partial"; RF64 is
  // used only when the file outgrows plain WAV sizes.
  a.insert(a.end(), {"-af", filter, "-c:a", "pcm_s24le", "-ar", std::to_string(rate), "-rf64",
                     "auto", "-f", "wav", toolFileArg(tempPath)});
  return a;
}

std::string cutFailureCode(const std::string& text) { return mentionsDiskFull(text) ? "DISK_FULL" : "CUT_FAILED"; }

namespace {

std::string writeFailureCode(const Failure& f) { return isDiskFull(f) ? "DISK_FULL" : "CUT_FAILED"; }

// The recorder itself when the piece is made from its samples in-process:
// integer PCM WAV at the piece's rate, its only stream; copied at the
// picture's speed, resampled at any other.
std::optional<PcmSource> copySource(const CutRequest& req, std::optional<int> channels) {
  // An empty answer here sends the piece to ffmpeg. The rate is compared unrounded, so a
  // fractional stated rate also goes that way.
  if (req.layout && req.layout->index != 0) return std::nullopt;
  auto source = pcmSource(req.recorderPath);
  if (!source || static_cast<double>(source->sampleRate) != req.sampleRate) return std::nullopt;
  if (channels && *channels != source->channels) return std::nullopt;
  return source;
}

// ffmpeg's cut into the temporary file.
std::optional<Failure> cutWithFfmpeg(ProcessRunner& runner, const CutRequest& req, const AtomicFile& file) {
  ProcessRequest pr;
  pr.argv = cutArguments(req, file.tempPath());
  pr.idleLimit = kCutIdle;
  pr.outputLimit = 1024 * 1024;
  ProcessResult res = runner.run(pr);
  if (res.succeeded()) return std::nullopt;
  std::string text = res.err;
  // The errno name joins the text before the disk-full check, so a failed start is classified by
  // it too.
  if (!res.started) text += " " + errnoCode(res.startErrno);
  return Failure{cutFailureCode(text), text.empty() ? "ffmpeg failed" : text};
}

// The samples copied into the temporary file, header first.
std::optional<Failure> copyInto(const CutRequest& req, const PcmSource& source, AtomicFile& file) {
  const PieceWrite write =
      req.write ? req.write : [](AtomicFile& f, std::string_view bytes) { return f.write(bytes); };
  auto sink = [&](std::string_view bytes) -> std::optional<Failure> {
    if (auto f = write(file, bytes)) return Failure{writeFailureCode(*f), f->detail};
    return std::nullopt;
  };
  // The planned count is known in advance, so the header is final when written and needs no later
  // correction.
  if (auto f = sink(pcm24WavHeader(source.channels, static_cast<int>(source.sampleRate),
                                   static_cast<std::uint64_t>(req.sampleCount))))
    return f;
  auto failure = req.speed == 1.0
                     ? copyPcm24(req.recorderPath, source, req.firstSample, req.sampleCount, sink)
                     : resamplePcm24(req.recorderPath, source, req.firstSample, req.sampleCount, req.speed, sink);
  if (auto f = failure) {
    // Write failures were already translated by the sink and pass unchanged; other codes become
    // CUT_FAILED, with the original kept in the detail.
    if (f->code == "DISK_FULL" || f->code == "CUT_FAILED") return f;
    return Failure{"CUT_FAILED", f->code + " " + f->detail};
  }
  return std::nullopt;
}

}  // namespace

Expected<bool> cutPiece(ProcessRunner& runner, const CutRequest& req) {
  std::optional<int> channels;
  // An index outside the layout's list leaves the channel count unset, and then any count of at
  // least one is accepted.
  if (req.layout && req.layout->index >= 0 &&
      static_cast<std::size_t>(req.layout->index) < req.layout->channels.size())
    channels = req.layout->channels[static_cast<std::size_t>(req.layout->index)];
  std::error_code ec;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(req.piecePath, ec)) &&
      pieceComplete(req.piecePath, req.sampleCount, req.sampleRate, channels))
    return true;
  // A piece that is there but short (an older engine, a full disk) is cut again.

  AtomicWriteOptions opts;
  // The process id keeps two processes cutting the same piece on separate temporaries.
  opts.tempName = pieceTempName(req.piecePath.filename().string(), static_cast<long>(::getpid()));
  opts.flush = true;
  auto file = AtomicFile::open(req.piecePath, opts);
  if (!file) {
    const Failure& f = file.failure();
    return Failure{writeFailureCode(f), f.detail};
  }
  const auto source = copySource(req, channels);
  if (auto f = source ? copyInto(req, *source, **file) : cutWithFfmpeg(runner, req, **file)) {
    (*file)->drop();
    return *f;
  }
  // Checked before the rename, because a cut that reports success may still be short; the piece's
  // name then only ever receives a full file.
  if (!pieceComplete((*file)->tempPath(), req.sampleCount, req.sampleRate, channels)) {
    (*file)->drop();
    return Failure{"CUT_FAILED", "the cut piece does not hold the planned samples"};
  }
  if (auto f = (*file)->commit()) return Failure{writeFailureCode(*f), f->detail};
  return false;
}

}  // namespace corvanite::mic_split
