// Listening for the mic pass and the sync check: excerpts of media decoded by
// ffmpeg to mono 64-bit samples, and `locate`, which finds where a short
// excerpt sits inside a longer window.
//
// A listened stream of more than two channels is first read once for its
// levels: where its stereo downmix has lost the sound (a poly recorder with
// one microphone per track and no mix), every read of the file hears the
// track that holds it, window by window where the speaker changes track
// (mic-split-tracks.h). Such a file is decoded on every channel and only the
// sound heard in each window is kept.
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
// file changed on disk (size or modification time) is read again.
//
// Which reads come from a whole decode and which from a seek follows from the
// order of the requests alone (the bookkeeping of what is held is done in
// call order, on sizes), never from when a decode finishes: `request` does
// that bookkeeping and `samples` gives the read's samples, decoding the file
// again (the same samples) when they are no longer held. `readWhole` decodes
// a file whole with no bookkeeping, for decodes run ahead side by side
// (mic-split-prepare.h); the bookkeeping then takes that decode's outcome
// instead of decoding again.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/envelope.h"
#include "engine/base/failure.h"
#include "engine/export/mic-split/hearing/mic-split-held-sound.h"
#include "engine/export/mic-split/hearing/mic-split-tracks.h"
#include "engine/export/stream-layout.h"
#include "engine/media/probe-memo.h"

namespace corvanite {
class ProcessRunner;
}

namespace corvanite::mic_split {

struct Located {
  double offsetSec = 0;   // where the excerpt starts inside the window
  double ratio = 0;       // best / median normalised correlation
  double similarity = 0;  // min(1, best normalised correlation)
};

// Where `excerpt` sits inside `window` (same rate). Nothing when fewer than 3
// offsets are possible or the excerpt is silent.
std::optional<Located> locate(std::span<const double> excerpt, std::span<const double> window,
                              double rate);

// The memory `locate` works in for an excerpt and a window of these many
// samples, the two held as its inputs included: its transforms and the
// window's sums and values.
std::size_t locateWorkBytes(std::size_t excerptSamples, std::size_t windowSamples);

// Interleaved stereo float samples to one mean-free mono signal
// (`monoOfFrames`).
std::vector<double> toMono(std::span<const float> stereo);

// Lead (seconds the sound starts after the picture) from a probe's answer
// (parseProbeOutput of ffprobe's stream=codec_type,start_time or more). A lead
// under 0.5 ms or over 5 s in size counts 0; `exact` keeps one under 0.5 ms
// (where a whole decode's first sample sits).
double leadFromStreams(const envelope::ProbeInfo& probe, std::optional<int> audioStream, bool exact = false);

// Whether a file's extension is one that can carry an audio lead / is an
// MPEG stream file.
bool mayHaveLead(const std::string& path);
bool isMpegStream(const std::string& path);

struct DecodePlan {
  std::vector<std::string> argv;
  long long silenceSamples = 0;
  // Where the first frame decoded sits in the file's sound, in frames: the
  // picks of a plan that varies by window start there.
  long long firstFrame = 0;
  int rate = 0;
};

// What a decode hears of the listened stream: `track` alone (`chooseTrack`),
// its stereo downmix, or with `everyChannel` every channel and the downmix,
// as `trackLevelArguments` lays them out (for `TrackPicker`).
struct Hearing {
  std::optional<int> track;
  bool everyChannel = false;
};

// The ffmpeg arguments for one excerpt (pure).
DecodePlan decodeArguments(const std::string& ffmpeg, const std::string& path, double startSec,
                           double durationSec, int rate, const std::optional<StreamLayout>& layout,
                           double leadSec, Hearing hearing = {});

// The ffmpeg arguments that decode a file's listened stream whole (pure).
std::vector<std::string> wholeDecodeArguments(const std::string& ffmpeg, const std::string& path, int rate,
                                              const std::optional<StreamLayout>& layout, Hearing hearing = {});

// The ffmpeg arguments that read every channel of the listened stream once
// for `TrackLevelMeter`: the stream's channels, then its stereo downmix (pure).
std::vector<std::string> trackLevelArguments(const std::string& ffmpeg, const std::string& path,
                                             const std::optional<StreamLayout>& layout);
inline constexpr int kTrackLevelRate = 8000;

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
  // One read as the bookkeeping answered it.
  struct Read {
    bool whole = false;
    Excerpt excerpt;  // not whole: the excerpt itself
    std::string key, path;
    int rate = 0;
    std::optional<StreamLayout> layout;
    SliceSpan span;
    std::shared_ptr<const HeldSound> sound;  // none: decoded again by `samples`
  };
  // How a whole decode of a file ended.
  struct WholeRead {
    std::shared_ptr<const HeldSound> sound;  // none when excerpt by excerpt
    std::size_t peakBytes = 0;               // the most the read held while reading
    bool excerptOnly = false;                // too long to hold, or an error after some sound
  };
  struct Limits {
    // All that is held, whole sounds and excerpts: with the export's own
    // working memory the process stays under 300 MB. (Sound is held at two
    // bytes a sample: 160 MiB is about 85 minutes at the listening rate.)
    std::size_t keptBytes = 160u << 20;
    std::size_t wholeFileBytes = 80u << 20;  // a larger file is read excerpt by excerpt
    // A whole sound larger than this, once pushed out, is read excerpt by
    // excerpt from then on; a smaller one is read whole again.
    std::size_t rereadWholeBytes = 20u << 20;
    // The same shares of a smaller budget (the defaults' at 160 MiB).
    static Limits within(std::size_t keptBytes);
  };
  // How the decoder has read so far.
  struct Counts {
    int wholeDecodes = 0;    // whole reads started (finished or not)
    int seekedDecodes = 0;   // excerpts read with a seek
    int levelReads = 0;      // streams of more than two channels read for their levels
    int writtenReads = 0;    // whole reads of mic pieces made in-process from what the export wrote
    std::size_t peakHeldBytes = 0;
    int letGo = 0;           // whole sounds let go from memory to stay within the budget
  };

  MediaDecoder(ProcessRunner& runner, std::string ffmpeg);
  MediaDecoder(ProcessRunner& runner, std::string ffmpeg, Limits limits);
  // From here on a file's lead is first read from the probe answers kept in
  // `folder` (the scan's; empty: the runtimes folder's, see probe-memo.h).
  void readKeptProbes(const std::filesystem::path& folder = {});

  Expected<Excerpt> decode(const std::string& path, double startSec, double durationSec, int rate,
                           const std::optional<StreamLayout>& layout);
  Expected<Read> request(const std::string& path, double startSec, double durationSec, int rate,
                         const std::optional<StreamLayout>& layout);
  Expected<Excerpt> samples(const Read& read);
  // The decode of a file whole, nothing held or counted as held; `growing`
  // is told the bytes read so far. Its outcome is kept for the bookkeeping.
  // Nothing when the file cannot be stated (it is read by seeks).
  std::optional<Expected<WholeRead>> readWhole(const std::string& path, int rate,
                                               const std::optional<StreamLayout>& layout,
                                               const std::function<void(std::size_t)>& growing = {});
  // A slice of a whole decode, as `samples` answers it.
  Excerpt slice(const HeldSound& sound, const std::string& path, double startSec, double durationSec, int rate,
                const std::optional<StreamLayout>& layout);
  const Limits& limits() const { return limits_; }
  // Whether every later read of the file under `key` is a seek (its whole
  // decode is no longer held and will not be read again).
  bool readBySeeks(const std::string& key) const;
  // The seek a later `request` of that excerpt of a file read by seeks
  // runs, run now outside the bookkeeping and kept for that request, which
  // then takes it instead of running it (the same arguments give the same
  // samples). Nothing when what is kept so would pass `kAheadSeekBytes`.
  std::optional<Expected<Excerpt>> seekAhead(const std::string& path, double startSec, double durationSec, int rate,
                                             const std::optional<StreamLayout>& layout);
  static constexpr std::size_t kAheadSeekBytes = 32u << 20;
  // The least a whole decode of the file holds, where its header tells its
  // length (a WAV): its frames at `rate` as one channel.
  std::optional<std::size_t> wholeBytesAtLeast(const std::string& path, int rate) const;
  // Whether a whole read of the file runs no ffmpeg (a piece the export
  // wrote, read from its own samples).
  bool readInProcess(const std::string& path, const std::optional<StreamLayout>& layout);
  // The key a whole decode of the file is kept under; nothing when the file
  // cannot be stated.
  std::optional<std::string> keyOf(const std::string& path, int rate, const std::optional<StreamLayout>& layout);
  // The whole decodes held in memory, let go (the bookkeeping still counts
  // them held): decodes run ahead take them over instead of decoding again.
  std::vector<std::pair<std::string, std::shared_ptr<const HeldSound>>> lend();
  // A whole decode given back: held where the bookkeeping holds its key,
  // else kept aside for when it is booked, within the budget.
  void giveBack(const std::string& key, std::shared_ptr<const HeldSound> sound);
  // A whole decode held by decodes run ahead was let go to stay within the
  // budget: counted with the decoder's own.
  void noteLetGo();
  // Keys of the whole decodes in memory now (held or kept aside).
  std::set<std::string> inMemory() const;
  // Whole decodes wanted again later, the one wanted first first (keys as
  // `keyOf` gives them): what the bookkeeping pushes out of these stays in
  // memory while it fits, and of all that is in memory beyond the budget
  // what is not listed goes first, then the one wanted last. Only what is in
  // memory changes: the bookkeeping, and so every read, stays as it is.
  void keepForLater(std::vector<std::string> keys);
  double audioLead(const std::string& path, const std::optional<StreamLayout>& layout);
  // The track of the listened stream heard alone (`chooseTrack`), or nothing
  // for its downmix. A stream of more than two channels is read once for its
  // levels per file version for the life of the process; a read that fails
  // leaves the downmix.
  std::optional<int> listenedTrack(const std::string& path, const std::optional<StreamLayout>& layout);
  // The whole plan of what is heard, window by window (`planTracks`).
  std::shared_ptr<const TrackPlan> listenedPlan(const std::string& path, const std::optional<StreamLayout>& layout);
  // A mic piece the export wrote from the listened stream of `recorder`: it
  // is heard on the recorder's track (no level read of its own), and read
  // whole in-process (mic-split-piece-read.h) where it is PCM it can read.
  // Where the recorder's choice varies by window, the piece's windows are
  // its own: it is read for its levels and decoded as the recorder is.
  void noteWritten(const std::string& piece, const std::string& recorder,
                   const std::optional<StreamLayout>& layout);
  const std::string& ffmpeg() const { return ffmpeg_; }
  ProcessRunner& runner() { return runner_; }
  Counts counts() const;

 private:
  struct TrackChoice;
  struct Held {
    bool whole = false;
    std::shared_ptr<const HeldSound> sound;              // a whole decode (none: decoded again when asked)
    std::shared_ptr<const std::vector<double>> excerpt;  // or one excerpt
    std::size_t bytes = 0;
  };
  using Order = std::list<std::pair<std::string, Held>>;
  struct Whole {
    bool whole = false;
    std::shared_ptr<const HeldSound> sound;
  };
  // An outcome kept for the bookkeeping.
  struct Outcome {
    std::size_t peakBytes = 0, heldBytes = 0;
    bool excerptOnly = false;
  };

  // The whole decode under `key`: held, read now, or not whole when the
  // file is read excerpt by excerpt.
  Expected<Whole> whole(const std::string& key, const std::string& path, int rate,
                        const std::optional<StreamLayout>& layout);
  std::string wholeKey(const std::string& path, int rate, const std::optional<StreamLayout>& layout,
                       const std::string& signature) const;
  Expected<WholeRead> readWholeNow(const std::string& path, int rate, const std::optional<StreamLayout>& layout,
                                   const std::function<void(std::size_t)>& growing);
  // Books a whole decode's outcome under `key` (keptMutex_ held).
  Whole book(const std::string& key, const Outcome& outcome, std::shared_ptr<const HeldSound> sound);
  void holdLocked(const std::string& key, Held item);
  std::shared_ptr<const HeldSound> takeSpare(const std::string& key);  // keptMutex_ held
  Expected<Excerpt> seeked(const std::string& path, const std::string& signature, double startSec,
                           double durationSec, int rate, const std::optional<StreamLayout>& layout, double lead);
  // One seek's samples (none: ffmpeg gave no sound).
  using SeekSamples = std::shared_ptr<const std::vector<double>>;
  // `choice`: what the seek hears (every channel: picked by window).
  Expected<SeekSamples> runSeek(const DecodePlan& plan, const TrackChoice* choice);
  std::string seekKey(const DecodePlan& plan, const std::string& signature) const;
  std::optional<Held> held(const std::string& key);
  void hold(const std::string& key, Held item);
  void makeRoom(std::size_t incoming);  // keptMutex_ held
  // Lets go of whole sounds in memory past the budget, in `keepForLater`'s
  // order (keptMutex_ held).
  void trimInMemory();
  struct Leads {
    double lead = 0, exact = 0;
  };
  Leads leads(const std::string& path, const std::optional<StreamLayout>& layout);
  // Channels of the listened stream (0 when unknown).
  int streamChannels(const std::string& path, const std::optional<StreamLayout>& layout);

  // What is heard per file version and stream, decided once.
  struct TrackChoice {
    std::once_flag once;
    std::shared_ptr<const TrackPlan> plan = std::make_shared<const TrackPlan>();
    int channels = 0;
  };
  // The choice for a file (a piece of a recorder whose choice does not vary
  // takes the recorder's).
  std::shared_ptr<TrackChoice> choiceOf(const std::string& path, const std::optional<StreamLayout>& layout);
  static Hearing hearingOf(const TrackChoice* choice);  // none: the downmix
  struct Written {
    std::string recorder;
    std::optional<StreamLayout> layout;
  };
  std::optional<Written> writtenOf(const std::string& path) const;

  ProcessRunner& runner_;
  std::string ffmpeg_;
  std::string ffprobe_;
  std::optional<envelope::ProbeMemo> memo_;
  Limits limits_;
  std::mutex readMutex_;            // one child at a time; taken before keptMutex_
  mutable std::mutex keptMutex_;
  Order order_;                     // most recently used first
  std::map<std::string, Order::iterator> index_;
  std::set<std::string> excerptOnly_;  // whole-decode keys of files read excerpt by excerpt
  std::map<std::string, Outcome> outcomes_;  // whole decodes read ahead
  std::map<std::string, std::shared_ptr<const HeldSound>> spares_;  // given back or pushed out, not booked now
  std::map<std::string, std::size_t> wantedAt_;  // keepForLater: key -> its place
  std::map<std::string, SeekSamples> seeksAhead_;  // run ahead, not asked for yet
  std::size_t seeksAheadBytes_ = 0;
  std::size_t heldBytes_ = 0;       // in order_
  std::size_t readingBytes_ = 0;    // the whole decode under way
  Counts counts_;
  mutable std::mutex choiceMutex_;
  std::map<std::string, std::shared_ptr<TrackChoice>> tracks_;  // file version and stream -> choice
  std::map<std::string, Written> written_;                        // piece (canonical path) -> its source
};

// The held-sound budget a setting asks for, in whole MiB ("CORVANITE_HELD_SOUND_MB"):
// nothing when it is not a number or lies outside `kLeastHeldMiB` and the default.
inline constexpr std::size_t kLeastHeldMiB = 16;
std::optional<std::size_t> heldSoundBudget(std::string_view mib);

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
