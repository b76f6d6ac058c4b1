// Listening for the mic pass and the sync check: excerpts of media decoded by
// ffmpeg to mono 64-bit samples, and `locate`, which finds where a short
// excerpt sits inside a longer window.
//
// Times are seconds of the file's picture (audio lead applied); rates are
// samples per second. `decode` answers an empty excerpt when ffmpeg runs but
// yields nothing (unreadable media, a time past the end); it fails only when
// ffmpeg itself cannot be run ("FFMPEG_MISSING": not found or not startable;
// "FFMPEG_FAILED": killed by a signal), so a broken tool is never taken for
// weak sound. The audio lead of a file is probed once per file and stream for
// the life of the process; a probe that fails gives a lead of 0. A decoder
// keeps its recent excerpts (up to kKeptExcerptBytes): asking again for the
// same excerpt of an unchanged file answers the same samples without running
// ffmpeg again.
#pragma once

#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/base/failure.h"

namespace corvanite {
class ProcessRunner;
}

namespace corvanite::mic_split {

// Which audio stream the sync listened to (from 0 among the audio streams)
// and every audio stream's channel count, in stream order.
struct StreamLayout {
  int index = 0;
  std::vector<int> channels;
};

struct Located {
  double offsetSec = 0;   // where the excerpt starts inside the window
  double ratio = 0;       // best / median normalised correlation
  double similarity = 0;  // min(1, best normalised correlation)
};

// Where `excerpt` sits inside `window` (same rate). Nothing when fewer than 3
// offsets are possible or the excerpt is silent.
std::optional<Located> locate(std::span<const double> excerpt, std::span<const double> window,
                              double rate);

// Interleaved stereo float samples to one mean-free mono signal: the average,
// or the louder channel when the two cancel (opposite phase).
std::vector<double> toMono(std::span<const float> stereo);

// Lead (seconds the sound starts after the picture) from ffprobe's JSON with
// stream=codec_type,start_time; start times may be text or numbers.
double leadFromStreams(const std::string& probeJson, std::optional<int> audioStream);

// Whether a file's extension is one that can carry an audio lead / is an
// MPEG stream file.
bool mayHaveLead(const std::string& path);
bool isMpegStream(const std::string& path);

struct DecodePlan {
  std::vector<std::string> argv;
  long long silenceSamples = 0;
};

// The ffmpeg arguments for one excerpt (pure).
DecodePlan decodeArguments(const std::string& ffmpeg, const std::string& path, double startSec,
                           double durationSec, int rate, const std::optional<StreamLayout>& layout,
                           double leadSec);

class MediaDecoder {
 public:
  static constexpr std::size_t kKeptExcerptBytes = 128u << 20;

  MediaDecoder(ProcessRunner& runner, std::string ffmpeg);

  Expected<std::vector<double>> decode(const std::string& path, double startSec,
                                       double durationSec, int rate,
                                       const std::optional<StreamLayout>& layout);
  double audioLead(const std::string& path, const std::optional<StreamLayout>& layout);
  const std::string& ffmpeg() const { return ffmpeg_; }
  ProcessRunner& runner() { return runner_; }

 private:
  std::optional<std::vector<double>> kept(const std::string& key);
  void keep(const std::string& key, std::vector<double> samples);

  ProcessRunner& runner_;
  std::string ffmpeg_;
  std::string ffprobe_;
  std::mutex keptMutex_;
  std::list<std::pair<std::string, std::vector<double>>> keptOrder_;  // most recently used first
  std::map<std::string, std::list<std::pair<std::string, std::vector<double>>>::iterator> keptIndex_;
  std::size_t keptBytes_ = 0;
};

// "ffprobe" beside the given ffmpeg (bare name when ffmpeg is a bare name).
std::string ffprobeBeside(const std::string& ffmpeg);

// Failure for a tool run that could not start or was killed (nothing when the
// tool ran and exited on its own).
struct ProcessResultView {
  bool started;
  int startErrno;
  int termSignal;
  bool stoppedEarly;
};
std::optional<Failure> toolFailure(const std::string& tool, const ProcessResultView& r);

}  // namespace corvanite::mic_split
