// Which track of a recorder with more than two the mic pass and the sync
// check listen to.
//
// A poly recorder file often holds one microphone per track and no mix; the
// stereo downmix the measuring decode makes can then drop the one track that
// holds speech (a low-frequency channel is left out of it) or hold only a
// tone. The downmix is kept wherever it has sound; a track is listened to
// alone only when the downmix is far quieter than it, or only the track comes
// and goes the way speech does.
//
// Where the speaker changes track within a file (one talks on track 2, then
// another on track 5), one choice for the whole file would leave the windows
// of the other speaker on a near-silent track: `planTracks` keeps the file's
// choice wherever it holds the sound and, in each window (`kTrackWindowSec`)
// where it has lost it, listens to that window's own track instead.
//
// Levels are dB full scale of 50 ms blocks of the decoded samples (mean
// removed), summarised per channel as the level most blocks stay under
// (`loudDb`, 90th percentile) and the level of the quietest blocks
// (`quietDb`, 10th percentile), both held within -90 ... 0 dB.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanite::mic_split {

struct TrackLevel {
  double loudDb = -90;
  double quietDb = -90;
};

struct ListenLevels {
  std::vector<TrackLevel> tracks;  // the stream's own channels
  TrackLevel downmix;              // the mean of its stereo downmix's two channels
};

// The track (from 0) to listen to alone, or nothing: the downmix. Nothing
// for a stream of at most two channels, and when no track has sound.
std::optional<int> chooseTrack(const ListenLevels& levels);

inline constexpr double kTrackWindowSec = 1;

// What is heard in each window of a file: the file's own choice (`track`,
// nothing: the downmix) throughout, or per window of `windowSec` seconds of
// its sound (from its first sample) a track, -1 the downmix.
struct TrackPlan {
  std::optional<int> track;
  double windowSec = kTrackWindowSec;
  std::vector<int> windows;  // empty: `track` throughout
  bool varies() const { return !windows.empty(); }
  // The choice at `soundSec` (-1: the downmix); past the last window, the last.
  int at(double soundSec) const;
};

// The plan from the file's levels and each window's (`TrackLevelMeter`).
// A window leaves the file's choice only for a track whose loud blocks are
// far louder than the file's choice there; a file of at most two channels is
// never planned by window.
TrackPlan planTracks(const ListenLevels& file, const std::vector<ListenLevels>& windows,
                     double windowSec = kTrackWindowSec);

// Per-channel block levels from interleaved 32-bit float frames as they
// arrive: `channels` of the stream, then the downmix's left and right; for
// the whole stream and for each window of `windowBlocks` blocks.
class TrackLevelMeter {
 public:
  TrackLevelMeter(int trackCount, int blockFrames, int windowBlocks = 20);
  // Takes the next bytes of the stream; a partial frame waits for the rest.
  void append(std::string_view bytes);
  // The summary of the whole blocks seen so far.
  ListenLevels levels() const;
  // Each window's, the last one as far as it goes.
  std::vector<ListenLevels> windows() const;

 private:
  static constexpr int kBins = 91;  // whole dB from -90 to 0
  using Histogram = std::array<std::size_t, kBins>;
  void endBlock();
  ListenLevels summary(const std::vector<Histogram>& histograms) const;

  int tracks_ = 0;
  int width_ = 0;  // floats per frame
  int blockFrames_ = 1;
  int inBlock_ = 0;
  std::vector<double> sum_, squares_;  // per channel, the mono downmix last
  std::vector<Histogram> histograms_;
  int windowBlocks_ = 1;
  int inWindow_ = 0;
  std::vector<Histogram> window_;     // the window under way
  std::vector<ListenLevels> windows_;  // the windows ended
  std::vector<unsigned char> partial_;
};

// The stereo frames a plan hears from frames of every channel and the
// downmix (as `trackLevelArguments` lays them out, at `rate`): per window the
// downmix's two channels, or one track on both sides. `firstFrame`: where the
// first frame given sits in the file's sound (negative: before it).
class TrackPicker {
 public:
  TrackPicker(std::shared_ptr<const TrackPlan> plan, int trackCount, int rate, long long firstFrame = 0);
  // The stereo frames (32-bit float, interleaved) of the next bytes; a
  // partial frame waits for the rest.
  std::string pick(std::string_view bytes);

 private:
  std::shared_ptr<const TrackPlan> plan_;
  int tracks_ = 0;
  int rate_ = 1;
  long long frame_ = 0;
  std::string partial_;
};

}  // namespace corvanite::mic_split
