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
// the life of the process; a probe that fails gives a lead of 0.
//
// A decoder reads each file's listened stream whole, once, on the first
// excerpt asked of it, and answers that excerpt and every later one as slices
// of what it holds: sample 0 is the first sound sample, at picture time
// `audioLead` (a lead under 0.5 ms kept: the sound sits where the container
// puts it); before it is silence, past the end an excerpt is short or empty. A slice starts on the held sample grid, so an excerpt answers the
// picture time of its first sample (within half a sample of the time asked).
// What is held stays within `Limits::keptBytes`, least recently used first
// out (a long one is then read excerpt by excerpt: `Limits::rereadWholeBytes`);
// a file whose whole decode would pass `Limits::wholeFileBytes` (known
// beforehand from a WAV's header, else when the read gets there), or
// whose whole decode ffmpeg ends with an error after some sound, is read
// excerpt by excerpt with a seek instead, and those excerpts are kept too. A
// file changed on disk (size or modification time) is read again. Every
// child process is waited for before the next starts.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/export/mic-split/mic-split-held-sound.h"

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

// Interleaved stereo float samples to one mean-free mono signal
// (`monoOfFrames`).
std::vector<double> toMono(std::span<const float> stereo);

// Lead (seconds the sound starts after the picture) from ffprobe's JSON with
// stream=codec_type,start_time; start times may be text or numbers. A lead
// under 0.5 ms or over 5 s in size counts 0; `exact` keeps one under 0.5 ms
// (where a whole decode's first sample sits).
double leadFromStreams(const std::string& probeJson, std::optional<int> audioStream, bool exact = false);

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

// The ffmpeg arguments that decode a file's listened stream whole (pure).
std::vector<std::string> wholeDecodeArguments(const std::string& ffmpeg, const std::string& path, int rate,
                                              const std::optional<StreamLayout>& layout);

// Where an excerpt lies in a whole decode whose sample 0 is at picture time
// `leadSec`: its first sample (negative: before the sound starts) and count.
struct SliceSpan {
  long long first = 0;
  long long count = 0;
  double startSec = 0;  // picture time of sample `first`
};
SliceSpan sliceSpan(double startSec, double durationSec, int rate, double leadSec);

// Mono samples and the picture time of the first.
struct Excerpt {
  std::vector<double> samples;
  double startSec = 0;
};

class MediaDecoder {
 public:
  struct Limits {
    // All that is held, whole sounds and excerpts: with the export's own
    // working memory the process stays under 500 MB.
    std::size_t keptBytes = 320u << 20;
    std::size_t wholeFileBytes = 160u << 20;  // a larger file is read excerpt by excerpt
    // A whole sound larger than this, once pushed out, is read excerpt by
    // excerpt from then on; a smaller one is read whole again.
    std::size_t rereadWholeBytes = 40u << 20;
  };
  // How the decoder has read so far.
  struct Counts {
    int wholeDecodes = 0;    // whole reads started (finished or not)
    int seekedDecodes = 0;   // excerpts read with a seek
    std::size_t peakHeldBytes = 0;
  };

  MediaDecoder(ProcessRunner& runner, std::string ffmpeg);
  MediaDecoder(ProcessRunner& runner, std::string ffmpeg, Limits limits);

  Expected<Excerpt> decode(const std::string& path, double startSec, double durationSec, int rate,
                           const std::optional<StreamLayout>& layout);
  double audioLead(const std::string& path, const std::optional<StreamLayout>& layout);
  const std::string& ffmpeg() const { return ffmpeg_; }
  ProcessRunner& runner() { return runner_; }
  Counts counts() const;

 private:
  struct Held {
    std::shared_ptr<const HeldSound> sound;              // a whole decode
    std::shared_ptr<const std::vector<double>> excerpt;  // or one excerpt
    std::size_t bytes = 0;
  };
  using Order = std::list<std::pair<std::string, Held>>;

  // The whole decode under `key`: held, read now, or none when the file is
  // read excerpt by excerpt.
  Expected<std::shared_ptr<const HeldSound>> whole(const std::string& key, const std::string& path, int rate,
                                                   const std::optional<StreamLayout>& layout);
  Expected<Excerpt> seeked(const std::string& path, const std::string& signature, double startSec,
                           double durationSec, int rate, const std::optional<StreamLayout>& layout, double lead);
  std::optional<Held> held(const std::string& key);
  void hold(const std::string& key, Held item);
  void makeRoom(std::size_t incoming);  // keptMutex_ held
  struct Leads {
    double lead = 0, exact = 0;
  };
  Leads leads(const std::string& path, const std::optional<StreamLayout>& layout);

  ProcessRunner& runner_;
  std::string ffmpeg_;
  std::string ffprobe_;
  Limits limits_;
  std::mutex readMutex_;            // one child at a time; taken before keptMutex_
  mutable std::mutex keptMutex_;
  Order order_;                     // most recently used first
  std::map<std::string, Order::iterator> index_;
  std::set<std::string> excerptOnly_;  // whole-decode keys of files read excerpt by excerpt
  std::size_t heldBytes_ = 0;       // in order_
  std::size_t readingBytes_ = 0;    // the whole decode under way
  Counts counts_;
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
