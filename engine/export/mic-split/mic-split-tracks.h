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
// Levels are dB full scale of 50 ms blocks of the decoded samples (mean
// removed), summarised per channel as the level most blocks stay under
// (`loudDb`, 90th percentile) and the level of the quietest blocks
// (`quietDb`, 10th percentile), both held within -90 ... 0 dB.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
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

// Per-channel block levels from interleaved 32-bit float frames as they
// arrive: `channels` of the stream, then the downmix's left and right.
class TrackLevelMeter {
 public:
  TrackLevelMeter(int trackCount, int blockFrames);
  // Takes the next bytes of the stream; a partial frame waits for the rest.
  void append(std::string_view bytes);
  // The summary of the whole blocks seen so far.
  ListenLevels levels() const;

 private:
  static constexpr int kBins = 91;  // whole dB from -90 to 0
  using Histogram = std::array<std::size_t, kBins>;
  void endBlock();

  int tracks_ = 0;
  int width_ = 0;  // floats per frame
  int blockFrames_ = 1;
  int inBlock_ = 0;
  std::vector<double> sum_, squares_;  // per channel, the mono downmix last
  std::vector<Histogram> histograms_;
  std::vector<unsigned char> partial_;
};

}  // namespace corvanite::mic_split
