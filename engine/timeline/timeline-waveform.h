// Waveform pictures for the timeline lanes.
//
// A file's sound is decoded once by `ffmpeg` to its first two channels as
// they are (a mono file's second one silent), 8 kHz 16-bit PCM, and reduced
// to 10 ms frames (80 samples; the last frame may be shorter) of lowest
// sample, highest sample and RMS of the louder channel, as fractions of full
// scale rounded to 3 decimals (`WaveFrames`): a mono file is drawn as it is,
// and two channels in opposite phase do not cancel. Frames are kept in this process and in a disk
// cache, one JSON entry per file and stream, and bucketed to the width the
// window asks for (`WaveformPeaks`: integers 0..255).
//
// Buckets: with n frames and a requested count B the count is
// max(16, min(B, n)); bucket b covers the half-open frame range
// [floor(b*n/count), max(start+1, floor((b+1)*n/count))).
//
// Failures are values: a file that cannot be drawn gives std::nullopt. A
// decode that ends with a non-zero status or is stopped early is drawn but
// never cached. Disk caching is off until a cache folder is set; the folder
// is created with mode 0700 and entries are written under a temporary name
// and renamed into place. Every cache failure degrades to a decode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"

namespace corvanite::waveform {

inline constexpr int kWaveSampleRate = 8000;
inline constexpr int kFrameSamples = 80;     // 10 ms at 8 kHz
inline constexpr int kMinBuckets = 16;
inline constexpr long kDefaultBuckets = 512;
inline constexpr int kWaveChannels = 2;      // channels decoded per file
inline constexpr int kWaveEntryVersion = 2;  // 2: louder channel (1, no "v": mono mix)

// `WaveformPeaks`: three lists of the bucket count, values 0..255.
struct WaveformPeaks {
  std::vector<int> max;
  std::vector<int> min;
  std::vector<int> rms;
};

// {`max`, `min`, `rms`}, or null for no picture.
Json peaksToJson(const std::optional<WaveformPeaks>& peaks);

// `WaveCacheEntry` ({"v": 2, mins, maxs, rmss}): per 10 ms frame the lowest
// sample (<= 0), the highest sample (>= 0) and the RMS, as fractions of full
// scale.
struct WaveFrames {
  std::vector<double> mins;
  std::vector<double> maxs;
  std::vector<double> rmss;
  std::size_t size() const { return maxs.size(); }
};

// Streaming stage: interleaved 16-bit little-endian signed PCM bytes of
// `channels` channels in, frames out (each stat from the channel that is
// furthest from 0). A byte left over at the end of a chunk waits for the next.
class FrameAccumulator {
 public:
  explicit FrameAccumulator(int channels = 1);
  void feed(std::string_view bytes);
  // Keeps a shorter last frame and answers the frames rounded to 3 decimals.
  WaveFrames finish();
  void reset();

 private:
  void addSample(double value);
  void closeFrame();
  struct ChannelStats {
    double min = 0;
    double max = 0;
    double squares = 0;
  };
  int channels_;
  std::vector<ChannelStats> channelStats_;
  WaveFrames frames_;
  bool hasCarry_ = false;
  unsigned char carry_ = 0;
  int channel_ = 0;  // of the next sample
  int inFrame_ = 0;  // whole sample frames (one sample of every channel)
};

// The requested count as the decoder uses it: no request (a job's
// "buckets" that is not a number) or a non-finite one gives kDefaultBuckets;
// fractions are cut down.
long bucketRequest(std::optional<double> buckets);

// Half-open frame ranges of the buckets for n frames; empty when n is 0.
struct FrameRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::vector<FrameRange> bucketRanges(std::size_t n, long requested);

// `bucketRaw`: frames scaled to the loudest moment (gain at most 20), or
// std::nullopt without frames.
std::optional<WaveformPeaks> bucketRaw(const WaveFrames& frames, long requested);

// `peaks`: the fallback picture from onset values (the rate is not used);
// empty without values.
std::vector<int> peaks(const std::vector<float>& onset, double rate, long requested);

// The fallback as the waveform command draws it: `max` and `min` = peaks,
// `rms` = round(0.6 * value); std::nullopt without values.
std::optional<WaveformPeaks> onsetPicture(const std::vector<float>& onset, double rate, long requested);

// Whether a path is one the waveform may decode: absolute, and a regular
// file by its own status (a link is refused, not followed).
bool drawableFile(const std::filesystem::path& media);

// Key text: path "|" size "|" mtime in whole ms (rounded down), then "|a" and
// the stream index when one is named. Nothing when the file cannot be examined.
std::string waveKeyText(const std::string& mediaPath, std::uintmax_t sizeBytes, std::int64_t mtimeMs,
                        std::optional<int> stream);
std::optional<std::string> waveKeyTextFor(const std::filesystem::path& media, std::optional<int> stream);
// SHA-1 of the key text + ".json".
std::string waveEntryFileName(const std::string& keyText);

std::string encodeWaveEntry(const WaveFrames& frames);
// Nothing when the text is not an entry with three lists of one length.
std::optional<WaveFrames> parseWaveEntry(std::string_view text);

// The ffmpeg arguments of one decode.
std::vector<std::string> decodeArgs(const std::string& ffmpegPath, const std::filesystem::path& media,
                                    std::optional<int> stream);

// Decodes and caches frames. Safe to use from several threads.
class WaveformDrawer {
 public:
  explicit WaveformDrawer(ProcessRunner& runner = systemProcessRunner());

  // Empty: no disk cache.
  void setCacheDir(const std::filesystem::path& folder);
  std::filesystem::path cacheDir() const;

  // `decodeRaw`: memory, then disk, then one ffmpeg run.
  std::optional<WaveFrames> decodeRaw(const std::string& ffmpegPath, const std::filesystem::path& media,
                                      std::optional<int> stream);
  // `realPeaks`: std::nullopt for a file that is not drawable or gives no frames.
  std::optional<WaveformPeaks> realPeaks(const std::string& ffmpegPath, const std::filesystem::path& media,
                                         long requested, std::optional<int> stream);

 private:
  ProcessRunner& runner_;
  mutable std::mutex mutex_;
  std::filesystem::path cacheDir_;
  std::list<std::pair<std::string, WaveFrames>> memory_;  // oldest first
};

// The process-wide drawer the waveform command uses.
WaveformDrawer& processDrawer();
void setWaveCacheDir(const std::filesystem::path& folder);
std::optional<WaveformPeaks> realPeaks(const std::string& ffmpegPath, const std::filesystem::path& media,
                                       long requested, std::optional<int> stream);

// The cache folder beside a runtimes folder: its parent joined with `waves`.
std::filesystem::path wavesFolderFor(const std::filesystem::path& runtimesRoot);

// Makes `folder` a private folder (mode 0700, ours, not a link); false when it
// cannot be made so.
bool ensurePrivateFolder(const std::filesystem::path& folder);

}  // namespace corvanite::waveform
