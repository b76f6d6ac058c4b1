/*
 * Drives ffprobe and ffmpeg as child processes and turns their output into checked values or a
 * Failure. A probe answer, kept or fresh, is cut down to one audio stream and then read by the
 * same parser. The proof of a delayed copy builds on the probe and the digest: it stamps both
 * files, probes both, hashes both decodes in parallel, compares, and stamps again, so its steps
 * depend on that order. The WAV check stands apart and walks the chunk headers without any tool.
 */
#include "engine/media/audio-correction-media.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>

#include "engine/base/hashing.h"
#include "engine/base/json-depth.h"
#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"
#include "engine/base/tool-arg.h"
#include "engine/media/probe-memo.h"

namespace corvanite::audio_correction {
namespace {

using namespace std::chrono_literals;

constexpr auto kProbeLimit = 30s;
// Serves twice in pcmDigest: as the longest silence allowed between outputs and as the fixed part
// of the total limit.
constexpr auto kDigestIdleLimit = 120s;
// Decoding to PCM runs far above this many sample values per second; the
// total limit only stops a decoder that keeps talking but never finishes.
constexpr double kDigestFloorValuesPerSec = 200000;

// The runner in `tools` is borrowed, so it has to outlive the call; null selects the system one.
ProcessRunner& runnerOf(const Tools& tools) {
  return tools.runner ? *tools.runner : systemProcessRunner();
}

std::string tail(const std::string& text, std::size_t n) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

// The casts matter: std::isspace is undefined for a negative char, which bytes above 127 can be.
std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Takes a JSON number or a string that is a number to its last character: "48000" gives 48000,
// while "48000 Hz" and "N/A" give NAN. Callers test with std::isfinite instead of catching
// anything.
double numberOf(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    try {
      std::size_t used = 0;
      const std::string s = v.get<std::string>();
      double d = std::stod(s, &used);
      return used == s.size() ? d : NAN;
    } catch (...) {
      return NAN;
    }
  }
  return NAN;
}

// What verifyPhaseShift compares before and after its reads; equal size and modification time
// count as the same file.
struct FileStamp {
  std::uintmax_t size = 0;
  long long mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

Expected<FileStamp> stampOf(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return Failure{"CLOCK_PHASE_VERIFY_FAILED", std::strerror(errno)};
  return FileStamp{static_cast<std::uintmax_t>(st.st_size),
                   static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters. Each
// byte is widened before its shift, which keeps the top one out of the sign bit of an int.
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t le64(const unsigned char* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }

// What the probe says of the selected stream and the file.
Expected<ProbedAudio> readProbe(const Json& doc) {
  const Json* streams = doc.is_object() && doc.contains("streams") ? &doc["streams"] : nullptr;
  const Json* first = streams && streams->is_array() && !streams->empty() ? &(*streams)[0] : nullptr;
  double duration = NAN;
  if (doc.is_object() && doc.contains("format") && doc["format"].is_object() && doc["format"].contains("duration"))
    duration = numberOf(doc["format"]["duration"]);
  // The null default makes a missing codec_type compare unequal to "audio". Duration is required
  // here, whereas missing channels or rate only leave 0 below, for the caller to judge.
  if (!first || !first->is_object() || first->value("codec_type", Json()) != "audio" || !std::isfinite(duration) ||
      duration <= 0)
    return Failure{"CLOCK_MEDIA_PROBE_FAILED", "missing audio or duration"};
  ProbedAudio out;
  out.durationSec = duration;
  const double channels = first->contains("channels") ? numberOf((*first)["channels"]) : NAN;
  const double rate = first->contains("sample_rate") ? numberOf((*first)["sample_rate"]) : NAN;
  out.channels = std::isfinite(channels) ? static_cast<int>(channels) : 0;
  out.sampleRate = std::isfinite(rate) ? rate : 0;
  return out;
}

// The answer `-select_streams a:<stream>` would give, cut from a whole
// answer; nothing when it does not name that stream and a duration.
std::optional<Json> selectedAnswer(const Json& doc, int stream) {
  if (!doc.is_object() || !doc.contains("format") || !doc["format"].is_object() ||
      !doc["format"].contains("duration") || !doc.contains("streams") || !doc["streams"].is_array()) {
    return std::nullopt;
  }
  // Counts audio streams only, as ffmpeg's `a:N` does: in a file of video, audio, audio, stream 1
  // is the third entry.
  int audio = 0;
  for (const Json& s : doc["streams"]) {
    if (!s.is_object() || s.value("codec_type", Json()) != "audio") continue;
    if (audio++ == stream) return Json{{"streams", Json::array({s})}, {"format", doc["format"]}};
  }
  return std::nullopt;
}

// Having no memo, no recalled text or no matching stream in it all give nullopt, which sends
// `probe` on to run ffprobe.
std::optional<Json> keptAnswer(const Tools& tools, const std::filesystem::path& file, int stream) {
  if (!tools.probeMemo) return std::nullopt;
  const auto text = tools.probeMemo->recall(file);
  if (!text) return std::nullopt;
  return selectedAnswer(parseOrDiscarded(*text), stream);
}

}  // namespace

Expected<ProbedAudio> probe(const Tools& tools, const std::filesystem::path& file, int stream,
                            std::string* wholeAnswer) {
  // A kept answer leaves `*wholeAnswer` untouched. One whose duration is present but unusable
  // fails here and does not lead to a fresh run.
  if (auto kept = keptAnswer(tools, file, stream)) return readProbe(*kept);
  ProcessRequest req;
  if (wholeAnswer) {
    req.argv = {tools.ffprobe, "-v", "error", "-show_format", "-show_streams", "-of", "json", toolFileArg(file)};
  } else {
    req.argv = {tools.ffprobe, "-v", "error", "-select_streams", "a:" + std::to_string(stream), "-show_entries",
                "stream=codec_type,channels,sample_rate:format=duration", "-of", "json", toolFileArg(file)};
  }
  req.timeLimit = kProbeLimit;
  req.outputLimit = 1 << 20;
  ProcessResult r = runQueryPatiently(runnerOf(tools), req);
  if (r.timedOut) return Failure{"CLOCK_MEDIA_PROBE_TIMEOUT", "probe timed out"};
  if (!r.started) return Failure{"CLOCK_MEDIA_PROBE_FAILED", std::strerror(r.startErrno)};
  if (r.stoppedEarly()) return Failure{"CLOCK_MEDIA_PROBE_FAILED", "probe stopped"};
  if (r.exitCode != 0) {
    // Cut first and trimmed after, so whitespace exposed by the cut goes too; an empty text falls
    // back to the exit code.
    std::string err = trimmed(tail(r.err, 500));
    return Failure{"CLOCK_MEDIA_PROBE_FAILED", err.empty() ? "exit " + std::to_string(r.exitCode) : err};
  }
  Json doc;
  try {
    doc = parseJson(r.out);
  } catch (const std::exception& e) {
    return Failure{"CLOCK_MEDIA_PROBE_FAILED", e.what()};
  }
  if (!wholeAnswer) return readProbe(doc);
  // Checked before the text is handed over, so the caller never receives an answer lacking the
  // stream or a duration field. The duration's value is judged only afterwards, so `*wholeAnswer`
  // can be filled although the call returns a failure.
  auto selected = selectedAnswer(doc, stream);
  if (!selected) return Failure{"CLOCK_MEDIA_PROBE_FAILED", "missing audio or duration"};
  *wholeAnswer = std::move(r.out);
  return readProbe(*selected);
}

Expected<PcmDigest> pcmDigest(const Tools& tools, const std::filesystem::path& file, int stream,
                              std::uint64_t skipBytes, double expectedSampleValues) {
  ProcessRequest req;
  // Raw s24le has no header, so every byte on the pipe belongs to a sample, three to a value.
  req.argv = {tools.ffmpeg, "-v", "error", "-nostdin", "-i", toolFileArg(file), "-map",
              "0:a:" + std::to_string(stream), "-vn", "-c:a", "pcm_s24le", "-f", "s24le", "pipe:1"};
  req.idleLimit = kDigestIdleLimit;
  // An unknown or negative count becomes 0 and leaves the base 120 s. An hour of 48 kHz stereo is
  // 345.6 million values, which adds 1728 s; the cap of 1e9 s keeps the conversion to milliseconds
  // in range.
  const double values = std::isfinite(expectedSampleValues) && expectedSampleValues > 0 ? expectedSampleValues : 0;
  req.timeLimit = kDigestIdleLimit + std::chrono::milliseconds(static_cast<long long>(
                                         std::min(values / kDigestFloorValuesPerSec, 1e9) * 1000));
  req.stderrKeep = 1000;
  Sha256 hasher;
  std::uint64_t seen = 0;
  std::uint64_t hashed = 0;
  bool badPrefix = false;
  req.onStdout = [&](std::string_view chunk) {
    // The prefix may end inside a chunk. With 6 bytes to skip and chunks of 4 and 4, the first is
    // only checked, then 2 bytes of the second are checked and its last 2 hashed.
    if (seen < skipBytes) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skipBytes - seen, chunk.size()));
      if (std::any_of(chunk.begin(), chunk.begin() + n, [](char c) { return c != 0; })) {
        // Carries the verdict out of the callback, so the result below does not hang on how the
        // runner reports a refused chunk.
        badPrefix = true;
        return false;
      }
      seen += n;
      chunk.remove_prefix(n);
    }
    hasher.update(chunk);
    seen += chunk.size();
    hashed += chunk.size();
    return true;
  };
  ProcessResult r = runnerOf(tools).run(req);
  if (r.timedOut || r.idleTimedOut) return Failure{"CLOCK_PHASE_VERIFY_TIMEOUT", "digest timed out"};
  if (!r.started) return Failure{"CLOCK_PHASE_VERIFY_FAILED", std::strerror(r.startErrno)};
  // A decode that ends inside the prefix fails even with exit code 0. One that ends exactly at it
  // succeeds with 0 hashed bytes, which verifyPhaseShift refuses.
  if (badPrefix || r.stoppedEarly() || r.exitCode != 0 || seen < skipBytes)
    return Failure{"CLOCK_PHASE_VERIFY_FAILED", "invalid decoded prefix/stream"};
  return PcmDigest{hashed, hasher.finalHex()};
}

Expected<ShiftProof> verifyPhaseShift(const Tools& tools, const std::filesystem::path& source, int sourceStream,
                                      const std::filesystem::path& copy, long long delaySamples) {
  if (delaySamples < 1 || tools.ffmpeg.empty() || tools.ffprobe.empty())
    return Failure{"CLOCK_PHASE_VERIFY_FAILED", "empty phase"};
  // Stamped before the first probe, so that the comparison at the end spans every read.
  auto sourceBefore = stampOf(source);
  if (!sourceBefore) return sourceBefore.failure();
  auto copyBefore = stampOf(copy);
  if (!copyBefore) return copyBefore.failure();

  // Both threads use the same runner and memo, which must therefore bear concurrent calls. The
  // lambda's references stay valid because the future is waited for before this function returns.
  auto sourceProbeF = std::async(std::launch::async, [&] { return probe(tools, source, sourceStream); });
  auto copyProbe = probe(tools, copy, 0);
  auto sourceProbe = sourceProbeF.get();
  if (!sourceProbe) return sourceProbe.failure();
  if (!copyProbe) return copyProbe.failure();
  const ProbedAudio& a = *sourceProbe;
  const ProbedAudio& b = *copyProbe;
  // Also refuses the 0 that stands for an unreported rate or channel count. The rate must be whole
  // because it is narrowed to int next.
  if (a.sampleRate != b.sampleRate || a.channels != b.channels || a.sampleRate < 1 || a.sampleRate > 384000 ||
      a.sampleRate != std::floor(a.sampleRate) || a.channels < 1 || a.channels > 64)
    return Failure{"CLOCK_PHASE_VERIFY_FAILED", "audio layout changed"};
  const int rate = static_cast<int>(a.sampleRate);
  // The slack is far smaller than one sample: at 48 kHz a delay of 4800 passes and 4801 is
  // refused.
  if (static_cast<double>(delaySamples) / rate > 0.1 + 1e-12)
    return Failure{"CLOCK_PHASE_VERIFY_FAILED", "phase exceeds 0.1 s"};

  // Three bytes per 24-bit value: a stereo frame is 6 bytes, so a delay of 480 frames skips 2880.
  const std::uint64_t frameBytes = static_cast<std::uint64_t>(a.channels) * 3;
  const double values = a.durationSec * a.channels * a.sampleRate;
  auto sourceDigestF =
      std::async(std::launch::async, [&] { return pcmDigest(tools, source, sourceStream, 0, values); });
  auto copyDigest = pcmDigest(tools, copy, 0, static_cast<std::uint64_t>(delaySamples) * frameBytes, values);
  auto sourceDigest = sourceDigestF.get();
  if (!sourceDigest) return sourceDigest.failure();
  if (!copyDigest) return copyDigest.failure();
  // Two empty decodes would have equal hashes, hence the test for 0. The remainder test makes the
  // division into frames below exact.
  if (sourceDigest->bytes == 0 || sourceDigest->bytes != copyDigest->bytes || sourceDigest->bytes % frameBytes != 0 ||
      sourceDigest->sha256 != copyDigest->sha256)
    return Failure{"CLOCK_PHASE_VERIFY_FAILED", "decoded samples differ"};

  auto sourceAfter = stampOf(source);
  auto copyAfter = stampOf(copy);
  if (!sourceAfter || !copyAfter || !(*sourceAfter == *sourceBefore) || !(*copyAfter == *copyBefore))
    return Failure{"CLOCK_PHASE_VERIFY_FAILED", "media changed during verification"};

  ShiftProof proof;
  proof.delaySamples = delaySamples;
  proof.sampleRate = rate;
  proof.channels = a.channels;
  proof.sourceSamples = static_cast<long long>(sourceDigest->bytes / frameBytes);
  proof.pcmSha256 = sourceDigest->sha256;
  return proof;
}

bool wavComplete(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return false;
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12)) return false;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
  // Stays 0 unless a ds64 chunk comes before the data chunk; an RF64 file relying on it then
  // counts as incomplete.
  std::uint64_t ds64Data = 0;
  std::uint64_t pos = 12;
  for (int guard = 0; guard < 64 && pos + 8 <= size; ++guard) {
    unsigned char chunk[8];
    // Sought from the start each time, since reading a ds64 body moves the stream on.
    in.seekg(static_cast<std::streamoff>(pos));
    if (!in.read(reinterpret_cast<char*>(chunk), 8)) return false;
    std::uint64_t chunkSize = le32(chunk + 4);
    if (std::memcmp(chunk, "ds64", 4) == 0) {
      unsigned char body[16];
      if (chunkSize < 16 || !in.read(reinterpret_cast<char*>(body), 16)) return false;
      // The ds64 body starts with the 64-bit RIFF size; the data size follows at byte 8.
      ds64Data = le64(body + 8);
    }
    if (std::memcmp(chunk, "data", 4) == 0) {
      // In RF64 an all-ones 32-bit size means that the real one is in ds64.
      if (rf64 && chunkSize == 0xFFFFFFFFu) chunkSize = ds64Data;
      // The first data chunk decides. If it starts at byte 36 and declares 96000 bytes, the file
      // must hold at least 96044.
      return chunkSize > 0 && pos + 8 + chunkSize <= size;
    }
    // Chunks are padded to even length: one of 25 bytes at 36 puts the next at 70.
    pos += 8 + chunkSize + (chunkSize & 1);
  }
  return false;
}

}  // namespace corvanite::audio_correction
