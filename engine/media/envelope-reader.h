// The module object `Envelope`: probes and envelope reads through the FFmpeg
// tools, with the per-process probe cache.
//
// `probe` runs ffprobe once per file and signature (size, mtime, ctime), or
// none where a kept answer is read (`keepProbesIn`), and
// never fails: a failed run is a ProbeInfo with ok false and the reason in
// `error` (limit 45 s, 4 MiB of output). `audioLead` reads the lead from the
// same probe. `buildEnvelope` starts one ffmpeg child and builds the envelope while the
// PCM streams in; it never throws and answers failures as {ok false, error
// code}. Whole-file reads fail a hung decoder after 120 s
// without output; window reads end after 30 s ("PRECISION_WINDOW_TIMEOUT")
// and poll the CancelToken every 50 ms. Safe to use from several threads.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/base/envelope.h"
#include "engine/base/process-runner.h"
#include "engine/media/envelope-decoder.h"
#include "engine/media/probe-memo.h"

namespace corvanite::envelope {

struct ToolPaths {
  std::string ffmpeg;
  std::string ffprobe;
};

struct ReaderLimits {
  std::chrono::milliseconds probeTime{45'000};
  std::chrono::milliseconds decodeIdle{120'000};
  std::chrono::milliseconds windowTime{30'000};
};

class Envelope {
 public:
  // Tools from the FFmpeg tool lookup, real processes.
  Envelope();
  // A chosen runner (tests count or fake the children) and optional tools.
  explicit Envelope(ProcessRunner& runner, std::optional<ToolPaths> tools = std::nullopt,
                    ReaderLimits limits = {});

  // From here on, a probe first reads the answer kept in `folder` (the
  // scan's, see probe-memo.h) and keeps its own there. Call before any probe.
  void keepProbesIn(const std::filesystem::path& folder);
  // Where answers are kept, if anywhere.
  const ProbeMemo* probeMemo() const { return memo_ ? &*memo_ : nullptr; }

  ProbeInfo probe(const std::filesystem::path& path);
  double audioLead(const std::filesystem::path& path, std::optional<int> audioStream);
  DecodedEnvelope buildEnvelope(const std::filesystem::path& path,
                                const EnvelopeSettings& settings,
                                std::shared_ptr<const CancelToken> cancel,
                                const MediaInfo& media,
                                std::optional<ReadRange> range = std::nullopt);
  // ffmpeg children started so far (a cached analysis starts none).
  std::size_t decodesStarted() const { return decodesStarted_.load(); }
  std::size_t probesStarted() const { return probesStarted_.load(); }

 private:
  std::string ffmpeg() const;
  std::string ffprobe() const;
  DecodedEnvelope decode(DecodeRequest request, double lead, const std::shared_ptr<const CancelToken>& cancel);

  ProcessRunner& runner_;
  std::optional<ToolPaths> tools_;
  ReaderLimits limits_;
  std::optional<ProbeMemo> memo_;
  std::mutex mutex_;
  std::map<std::string, ProbeInfo> probes_;  // path + "\n" + signature
  std::atomic<std::size_t> decodesStarted_{0};
  std::atomic<std::size_t> probesStarted_{0};
};

// The process-wide module object.
Envelope& sharedEnvelope();

}  // namespace corvanite::envelope
