#include "engine/media/audio-correction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "engine/base/atomic-file.h"
#include "engine/base/block-queue.h"
#include "engine/base/hashing.h"
#include "engine/base/process-runner.h"
#include "engine/base/rounding.h"
#include "engine/base/sequence-rate.h"
#include "engine/base/tool-arg.h"
#include "engine/base/wav-header.h"
#include "engine/media/audio-correction-media.h"
#include "engine/media/audio-correction-resample.h"
#include "engine/media/envelope-batch.h"
#include "engine/media/envelope-probe.h"
#include "engine/media/probe-memo.h"

namespace corvanite::audio_correction {
namespace fs = std::filesystem;
namespace {

constexpr double kMaxPhaseSec = 0.1;

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

int streamNumber(const std::optional<double>& stream) {
  if (!stream || !std::isfinite(*stream) || *stream != std::floor(*stream) || *stream < 0 || *stream > 63) return 0;
  return static_cast<int>(*stream);
}

// Deletes a file we named ourselves inside the folder we own, never elsewhere.
void removeOwned(const fs::path& file, const fs::path& folder) {
  if (file.parent_path() != folder) return;
  ::unlink(file.c_str());
}

bool withinTolerance(double measured, double expected, double tolerance) {
  return std::isfinite(measured) && std::fabs(measured - expected) <= tolerance;
}

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Exclusive creation of the temporary name (no link followed), so the name is
// ours before FFmpeg writes over it.
std::optional<Failure> claimTemp(const fs::path& temp) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Failure{"CLOCK_MEDIA_CACHE_FAILED", std::strerror(errno)};
  ::close(fd);
  return std::nullopt;
}

// FFmpeg closed the file; make its bytes durable before the rename.
std::optional<Failure> flushFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Failure{"CLOCK_MEDIA_CACHE_FAILED", std::strerror(errno)};
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Failure{"CLOCK_MEDIA_CACHE_FAILED", std::strerror(err)};
  return std::nullopt;
}

void flushFolder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

struct Order {
  double tempo = 1;
  double phaseSec = 0;
  double expectedDurationSec = 0;
  bool pureDelay = false;
  long long delaySamples = 0;  // at the source's rate
  double tolerance = 0;
};

// Probes the copy and, for a pure delay, proves it; checks the duration.
// Returns the probe and the proof on success.
struct Checked {
  ProbedAudio probed;
  std::optional<ShiftProof> proof;
};

Expected<Checked> checkCopy(const Tools& tools, const CorrectionSource& source, int stream, const fs::path& copy,
                            const Order& order, std::string* wholeAnswer = nullptr) {
  auto probed = probe(tools, copy, 0, wholeAnswer);
  if (!probed) {
    if (probed.failure().code == "CLOCK_MEDIA_PROBE_TIMEOUT") return probed.failure();
    return Failure{"CLOCK_MEDIA_VERIFY_FAILED", probed.failure().detail};
  }
  Checked out{*probed, std::nullopt};
  double expected = order.expectedDurationSec;
  if (order.pureDelay) {
    auto proof = verifyPhaseShift(tools, source.path, stream, copy, order.delaySamples);
    if (!proof) return proof.failure();
    // A compressed source's container duration can differ from what it
    // decodes to; the copy holds the decoded frames plus the delay.
    expected = static_cast<double>(proof->sourceSamples + proof->delaySamples) / proof->sampleRate;
    out.proof = *proof;
  }
  if (!withinTolerance(probed->durationSec, expected, order.tolerance))
    return Failure{"CLOCK_MEDIA_VERIFY_FAILED", jsNumberText(probed->durationSec)};
  return out;
}

CorrectedAudio resultOf(const fs::path& output, bool cached, const std::string& key, const Checked& checked,
                        const CorrectionSource& source) {
  CorrectedAudio out;
  out.path = output;
  out.cached = cached;
  out.durationSec = checked.probed.durationSec;
  out.channels = checked.probed.channels;
  out.sampleRate = checked.probed.sampleRate;
  out.key = key;
  if (checked.proof) {
    PhaseProof p;
    p.sourcePath = source.path.string();
    p.correctedPath = output.string();
    p.delaySamples = checked.proof->delaySamples;
    p.sampleRate = checked.proof->sampleRate;
    p.phaseDelaySec = static_cast<double>(p.delaySamples) / p.sampleRate;
    p.channels = checked.proof->channels;
    p.sourceSamples = checked.proof->sourceSamples;
    p.pcmSha256 = checked.proof->pcmSha256;
    out.phaseProof = p;
  }
  return out;
}

// Samples to 24-bit little-endian PCM (rounded, clipped to full scale).
// `heard`, when given, receives the values written, at full scale 1 again:
// what a decode of the file reads.
void appendPcm24(std::string& out, const float* samples, std::size_t count, std::vector<float>* heard) {
  const std::size_t base = out.size();
  out.resize(base + 3 * count);
  if (heard) heard->resize(count);
  auto* p = reinterpret_cast<unsigned char*>(out.data() + base);
  for (std::size_t i = 0; i < count; ++i) {
    const double v = std::isfinite(samples[i]) ? std::lrint(static_cast<double>(samples[i]) * 8388608.0) : 0;
    const auto q = static_cast<std::int32_t>(std::clamp(v, -8388608.0, 8388607.0));
    const auto u = static_cast<std::uint32_t>(q);
    p[3 * i] = static_cast<unsigned char>(u & 0xFF);
    p[3 * i + 1] = static_cast<unsigned char>((u >> 8) & 0xFF);
    p[3 * i + 2] = static_cast<unsigned char>((u >> 16) & 0xFF);
    if (heard) (*heard)[i] = static_cast<float>(q) / 8388608.0f;
  }
}

std::vector<std::string> decodeArgs(const std::string& ffmpeg, const fs::path& source, int stream) {
  return {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-i", toolFileArg(source), "-map",
          "0:a:" + std::to_string(stream), "-vn", "-f", "f32le", "-c:a", "pcm_f32le", "-"};
}

// The tempo copy: the source decoded to float PCM, read at exactly `tempo`
// source frames per output frame, after `delaySamples` frames of silence,
// cut or padded with silence to `totalFrames`, written as 24-bit PCM.
std::optional<Failure> writeTempoCopy(const CorrectionOptions& options, const fs::path& source, int stream,
                                      int channels, int sampleRate, double tempo, long long delaySamples,
                                      long long totalFrames, double toleranceSec, AtomicFile& file,
                                      envelope::FedAnalysis* analysis) {
  auto put = [&](std::string_view out) { return file.write(out); };
  if (auto f = put(pcm24WavHeader(channels, sampleRate, static_cast<std::uint64_t>(totalFrames))))
    return Failure{"CLOCK_MEDIA_CACHE_FAILED", f->code + " " + f->detail};
  TempoResampler resampler(channels, tempo);
  const auto width = static_cast<std::size_t>(channels);
  long long written = 0;
  std::string bytes;
  std::vector<float> heard;
  std::vector<float> produced;
  std::optional<Failure> writeFailure;
  std::optional<Failure> copyFailure;
  // Writes frames up to the total; false once the copy is full or failed.
  auto emit = [&](const float* samples, long long frames) {
    frames = std::min(frames, totalFrames - written);
    if (frames <= 0) return written < totalFrames;
    bytes.clear();
    appendPcm24(bytes, samples, static_cast<std::size_t>(frames) * width, analysis ? &heard : nullptr);
    if (auto f = put(bytes)) {
      writeFailure = Failure{"CLOCK_MEDIA_CACHE_FAILED", f->code + " " + f->detail};
      return false;
    }
    // Every sample written goes to the analysis too, as written (an analysis
    // that stopped taking them keeps nothing; the copy goes on).
    if (analysis && !analysis->push(heard.data(), static_cast<std::size_t>(frames))) analysis = nullptr;
    written += frames;
    return written < totalFrames;
  };
  const std::vector<float> silence(std::size_t{4096} * width, 0.0f);
  for (long long left = std::min(delaySamples, totalFrames); left > 0;) {
    const long long n = std::min<long long>(left, 4096);
    emit(silence.data(), n);
    if (writeFailure) return writeFailure;
    left -= n;
  }
  // Three stages that overlap: the decoder's reader hands whole frames over
  // in blocks, one thread resamples them (over the cores) and another packs
  // and writes what comes out, each in arrival order. Whichever stage stops
  // (the copy is full, or a write failed) stops the ones before it.
  BlockQueue decoded(4);
  BlockQueue resampled(4);
  std::thread copier, writer;
  // However this ends (an exception included), both stages are told and
  // waited for before anything they use goes away.
  struct Finish {
    BlockQueue& decoded;
    std::thread& copier;
    std::thread& writer;
    void operator()() {
      decoded.close();
      if (copier.joinable()) copier.join();
      if (writer.joinable()) writer.join();
    }
    ~Finish() { (*this)(); }
  } finish{decoded, copier, writer};
  try {
    copier = std::thread([&] {
      try {
        while (auto block = decoded.take()) {
          std::vector<float> out;
          resampler.push(block->data(), block->size() / width, out);
          if (!out.empty() && !resampled.put(std::move(out))) break;
        }
      } catch (const std::exception& e) {
        copyFailure = Failure{"CLOCK_MEDIA_FAILED", e.what()};
      }
      decoded.stop();
      resampled.close();
    });
    writer = std::thread([&] {
      try {
        while (auto samples = resampled.take()) {
          if (!emit(samples->data(), static_cast<long long>(samples->size() / width))) break;
        }
      } catch (const std::exception& e) {
        writeFailure = Failure{"CLOCK_MEDIA_CACHE_FAILED", e.what()};
      }
      resampled.stop();
    });
  } catch (const std::system_error& e) {
    finish();
    return Failure{"CLOCK_MEDIA_FAILED", e.what()};
  }
  const std::size_t frameBytes = 4 * width;
  const std::size_t blockSamples = std::size_t{1} << 16;
  std::string carry;
  std::vector<float> block;
  const std::size_t room = blockSamples + (std::size_t{1} << 14);  // a block and one pipe read
  block.reserve(room);
  bool taking = true;
  auto handOver = [&] {
    if (block.empty()) return;
    taking = decoded.put(std::move(block)) && taking;
    block = {};
    block.reserve(room);
  };
  ProcessRequest req;
  req.argv = decodeArgs(options.ffmpeg, source, stream);
  req.stderrKeep = 1000;
  req.onStdout = [&](std::string_view data) {
    carry.append(data);
    const std::size_t frames = carry.size() / frameBytes;
    if (frames > 0) {
      const std::size_t at = block.size();
      block.resize(at + frames * width);
      std::memcpy(block.data() + at, carry.data(), frames * frameBytes);
      carry.erase(0, frames * frameBytes);
      if (block.size() >= blockSamples) handOver();
    }
    return taking;  // the copy is full or failed: the rest is not needed
  };
  ProcessRunner& runner = options.runner ? *options.runner : systemProcessRunner();
  ProcessResult r = runner.run(req);
  handOver();
  finish();
  if (writeFailure) return writeFailure;
  if (copyFailure) return copyFailure;
  if (!r.started) return Failure{"CLOCK_MEDIA_FAILED", std::strerror(r.startErrno)};
  const bool full = written >= totalFrames;
  if (!full && (r.stoppedEarly() || r.exitCode != 0 || resampler.inputFrames() == 0)) {
    std::string err = r.err;
    while (!err.empty() && std::isspace(static_cast<unsigned char>(err.back()))) err.pop_back();
    return Failure{"CLOCK_MEDIA_FAILED", !err.empty() ? err : "exit " + std::to_string(r.exitCode)};
  }
  if (!full) {
    produced.clear();
    resampler.finish(produced);
    emit(produced.data(), static_cast<long long>(produced.size() / width));
    // A source a little short ends in up to a quarter second of silence; one
    // far shorter than the order says is refused, as the length check would.
    const long long padFrames = jsRoundToInt(0.25 * sampleRate);
    const long long missing = totalFrames - written - padFrames;
    if (missing > 0 && static_cast<double>(missing) / sampleRate > toleranceSec)
      return Failure{"CLOCK_MEDIA_VERIFY_FAILED",
                     jsNumberText(static_cast<double>(written + padFrames) / sampleRate)};
    while (!writeFailure && written < totalFrames) emit(silence.data(), 4096);
    if (writeFailure) return writeFailure;
  }
  if (((static_cast<std::uint64_t>(totalFrames) * 3 * width) & 1) != 0) {
    if (auto f = put(std::string_view("\0", 1))) return Failure{"CLOCK_MEDIA_CACHE_FAILED", f->code};
  }
  return std::nullopt;
}

}  // namespace

CorrectionSource sourceFromRow(const envelope::AnalysedRow& row) {
  CorrectionSource s;
  s.id = row.id;
  s.name = row.name;
  s.kind = row.kind;
  s.path = row.path;
  if (row.audioStream) s.audioStream = *row.audioStream;
  return s;
}

bool validateTempo(double tempo) { return std::isfinite(tempo) && tempo >= kMinTempo && tempo <= kMaxTempo; }

std::string safeName(const std::string& name) {
  std::string base = name;
  const auto dot = base.find_last_of('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  std::string out;
  bool inRun = false;
  for (char c : base) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (keep) {
      out += c;
      inRun = false;
    } else if (!inRun) {
      out += '-';
      inRun = true;
    }
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "audio";
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  return out.substr(0, 60);
}

std::string correctionFilter(double tempo, long long delaySamples, double expectedDurationSec) {
  const bool pureDelay = tempo == 1 && delaySamples > 0;
  std::string filter;
  if (!pureDelay) filter = "apad=pad_dur=0.25,atempo=" + fixed(tempo, 12);
  if (delaySamples > 0) {
    if (!filter.empty()) filter += ",";
    // Whole samples: a millisecond text is read as a single-precision float.
    filter += "adelay=" + std::to_string(delaySamples) + "S:all=1";
  }
  if (!pureDelay && std::isfinite(expectedDurationSec) && expectedDurationSec > 0)
    filter += ",atrim=duration=" + fixed(expectedDurationSec, 12);
  return filter;
}

std::vector<std::string> ffmpegArgs(const std::string& ffmpeg, const fs::path& source, int stream,
                                    const std::string& filter, const fs::path& output) {
  return {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", toolFileArg(source), "-map",
          "0:a:" + std::to_string(stream), "-vn", "-af", filter, "-c:a", "pcm_s24le", "-rf64", "auto",
          toolFileArg(output)};
}

Json toJson(const CorrectedAudio& c) {
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = c.path.string();
  out["cached"] = c.cached;
  out["durationSec"] = c.durationSec;
  out["channels"] = c.channels;
  out["sampleRate"] = c.sampleRate;
  out["key"] = c.key;
  out["phaseProof"] = c.phaseProof ? toJson(*c.phaseProof) : Json(nullptr);
  return out;
}

Json toJson(const Failure& f) { return Json{{"ok", false}, {"code", f.code}, {"detail", f.detail}}; }

Expected<CorrectedAudio> correctOne(const CorrectionSource& source, const TempoOrder& asked,
                                    const CorrectionOptions& options) {
  const double fps = isValidRate(options.fps, 240) ? options.fps : kDefaultSequenceFps;
  Order order;
  order.phaseSec = asked.phaseDelaySec;
  if (!std::isfinite(order.phaseSec) || order.phaseSec < 0 || order.phaseSec > std::min(kMaxPhaseSec, 1 / fps))
    return Failure{"CLOCK_MEDIA_INVALID", "phase exceeds one frame"};
  order.tempo = asked.tempo;
  order.expectedDurationSec = asked.expectedDurationSec;
  if (source.kind != "audio" || source.path.empty()) return Failure{"CLOCK_MEDIA_INVALID", "not an audio source"};
  if (asked.sourceId.empty() || asked.sourceId != source.id)
    return Failure{"CLOCK_MEDIA_INVALID", "directive names another source"};
  if (!validateTempo(order.tempo)) return Failure{"CLOCK_MEDIA_INVALID", "tempo outside the safe range"};
  if (!std::isfinite(order.expectedDurationSec) || order.expectedDurationSec <= 0)
    return Failure{"CLOCK_MEDIA_INVALID", "expected duration not positive"};
  if (options.ffmpeg.empty() || options.ffprobe.empty() || options.runtimesRoot.empty())
    return Failure{"CLOCK_MEDIA_RUNTIME_MISSING", "tool path or runtimes folder missing"};

  const fs::path sourcePath = fs::absolute(source.path);
  struct stat st {};
  if (::stat(sourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Failure{"CLOCK_MEDIA_SOURCE_MISSING", "source file missing"};

  const fs::path folder = fs::absolute(options.runtimesRoot).lexically_normal() / kFolderName;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Failure{"CLOCK_MEDIA_CACHE_FAILED", ec.message()};

  const int stream = streamNumber(source.audioStream);
  const double mtimeMs = jsRound(static_cast<double>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1e6);
  Json identity = Json::object();
  identity["v"] = 2;
  identity["path"] = sourcePath.string();
  identity["size"] = static_cast<long long>(st.st_size);
  identity["mtimeMs"] = mtimeMs;
  identity["tempo"] = fixed(order.tempo, 12);
  identity["phaseDelaySec"] = order.phaseSec;
  identity["expectedDurationSec"] = order.expectedDurationSec;
  if (stream != 0) identity["audioStream"] = stream;
  const std::string key = sha256Hex(toJsonText(identity)).substr(0, 24);
  const std::string stem = safeName(source.name.empty() ? sourcePath.filename().string() : source.name);
  const fs::path output = folder / (stem + "-sync-" + key + ".wav");
  if (output.parent_path() != folder || output.filename() == "." || output.filename() == "..")
    return Failure{"CLOCK_MEDIA_CACHE_FAILED", "unsafe output path"};

  order.tolerance = std::max(0.008, 0.5 / fps);
  order.pureDelay = order.tempo == 1 && order.phaseSec > 0;
  Tools tools{options.ffmpeg, options.ffprobe, options.runner, options.probeMemo};
  CorrectionSource src = source;
  src.path = sourcePath;

  // The source's layout: the delay is counted in whole samples of its own
  // rate, and a tempo copy is written at its rate and channel count.
  ProbedAudio sourceAudio;
  auto probeSource = [&]() -> std::optional<Failure> {
    auto probed = probe(tools, sourcePath, stream);
    if (!probed) return probed.failure();
    if (probed->sampleRate < 1) return Failure{"CLOCK_MEDIA_PROBE_FAILED", "missing sample rate"};
    if (!order.pureDelay && (probed->channels < 1 || probed->sampleRate != std::floor(probed->sampleRate)))
      return Failure{"CLOCK_MEDIA_PROBE_FAILED", "missing channel count or sample rate"};
    sourceAudio = *probed;
    order.delaySamples = jsRoundToInt(order.phaseSec * probed->sampleRate);
    if (order.pureDelay && order.delaySamples < 1) return Failure{"CLOCK_PHASE_VERIFY_FAILED", "empty phase"};
    return std::nullopt;
  };
  // A pure delay's reuse check proves the copy against the source, which
  // needs the delay; a tempo copy is reused on its own probe.
  if (order.pureDelay) {
    if (auto failed = probeSource()) return *failed;
  }

  struct stat outSt {};
  if (::lstat(output.c_str(), &outSt) == 0) {
    if (S_ISREG(outSt.st_mode) && wavComplete(output)) {
      auto checked = checkCopy(tools, src, stream, output, order);
      if (checked) return resultOf(output, true, key, *checked, src);
      const std::string& code = checked.failure().code;
      if (code.size() >= 8 && code.compare(code.size() - 8, 8, "_TIMEOUT") == 0) return checked.failure();
    }
    removeOwned(output, folder);
  }

  const fs::path temp = fs::path(output.string() + ".part-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(nowMs()) + ".wav");
  if (!order.pureDelay) {
    if (auto failed = probeSource()) return *failed;
    // Re-timed by exact resampling: a time-stretcher's timing wanders by
    // milliseconds, far beyond what sync needs.
    AtomicWriteOptions writeOptions;
    writeOptions.tempName = temp.filename().string();
    auto opened = AtomicFile::open(output, writeOptions);
    if (!opened) return Failure{"CLOCK_MEDIA_CACHE_FAILED", opened.failure().code + " " + opened.failure().detail};
    AtomicFile& file = **opened;
    const auto rate = static_cast<int>(sourceAudio.sampleRate);
    const long long totalFrames = std::max<long long>(1, jsRoundToInt(order.expectedDurationSec * rate));
    std::unique_ptr<envelope::FedAnalysis> analysis;
    if (options.analyseAsWritten) {
      analysis = options.analyseAsWritten(output, envelope::FedInput{sourceAudio.channels, sourceAudio.sampleRate});
    }
    if (auto failed = writeTempoCopy(options, sourcePath, stream, sourceAudio.channels, rate, order.tempo,
                                     order.delaySamples, totalFrames, order.tolerance, file, analysis.get())) {
      file.drop();
      return *failed;
    }
    // Every byte is written: the analysis finishes while the copy is checked.
    if (analysis) analysis->close();
    if (!wavComplete(file.tempPath())) {
      file.drop();
      return Failure{"CLOCK_MEDIA_VERIFY_FAILED", "incomplete copy"};
    }
    std::string answer;
    auto checked = checkCopy(tools, src, stream, file.tempPath(), order, tools.probeMemo ? &answer : nullptr);
    if (!checked) {
      file.drop();
      return checked.failure();
    }
    if (auto committed = file.commit()) {
      file.drop();
      return Failure{"CLOCK_MEDIA_CACHE_FAILED", committed->code + " " + committed->detail};
    }
    flushFolder(folder);
    // The same bytes under their own name: the copy's analysis reads this
    // answer instead of starting ffprobe again.
    if (!answer.empty()) tools.probeMemo->remember(output, envelope::fileSignature(output), answer);
    if (analysis) analysis->keep();
    return resultOf(output, false, key, *checked, src);
  }
  if (auto claimed = claimTemp(temp)) return *claimed;
  ProcessRequest req;
  req.argv = ffmpegArgs(options.ffmpeg, sourcePath, stream,
                        correctionFilter(order.tempo, order.delaySamples, order.expectedDurationSec), temp);
  req.stderrKeep = 1000;
  req.outputLimit = 1 << 20;
  ProcessRunner& runner = options.runner ? *options.runner : systemProcessRunner();
  ProcessResult r = runner.run(req);
  auto fail = [&](Failure f) -> Expected<CorrectedAudio> {
    removeOwned(temp, folder);
    return f;
  };
  if (!r.started) return fail({"CLOCK_MEDIA_FAILED", std::strerror(r.startErrno)});
  struct stat tempSt {};
  const bool produced = ::lstat(temp.c_str(), &tempSt) == 0 && S_ISREG(tempSt.st_mode) && tempSt.st_size > 0;
  if (r.stoppedEarly() || r.exitCode != 0 || !produced) {
    std::string err = r.err;
    while (!err.empty() && std::isspace(static_cast<unsigned char>(err.back()))) err.pop_back();
    return fail({"CLOCK_MEDIA_FAILED", !err.empty() ? err : "exit " + std::to_string(r.exitCode)});
  }
  if (auto flushed = flushFile(temp)) return fail(*flushed);
  if (!wavComplete(temp)) return fail({"CLOCK_MEDIA_VERIFY_FAILED", "incomplete copy"});
  auto checked = checkCopy(tools, src, stream, temp, order);
  if (!checked) return fail(checked.failure());

  // rename replaces an older copy in one step; unlinking first would leave a
  // moment with no copy at all.
  if (::rename(temp.c_str(), output.c_str()) != 0) return fail({"CLOCK_MEDIA_CACHE_FAILED", std::strerror(errno)});
  flushFolder(folder);
  return resultOf(output, false, key, *checked, src);
}

}  // namespace corvanite::audio_correction
