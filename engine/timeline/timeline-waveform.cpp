/*
 * Reduces a media file's sound to short frames of lowest sample, highest sample and RMS, then
 * scales those frames to a requested number of buckets for drawing. The path runs from realPeaks
 * through decodeRaw, which looks in memory, then in the disk cache, and only then lets ffmpeg
 * stream PCM into a FrameAccumulator; bucketRaw turns the resulting frames into bytes. The caches
 * hold frames rather than finished pictures, so one decode serves every width. The mutex covers
 * the memory list and the cache folder, not the disk reads or the decode. A separate path,
 * onsetPicture, draws from onset values without touching a file.
 */
#include "engine/timeline/timeline-waveform.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "engine/base/hashing.h"
#include "engine/base/json-depth.h"
#include "engine/base/rounding.h"
#include "engine/base/tool-arg.h"

namespace corvanite::waveform {
namespace fs = std::filesystem;

namespace {

// Frames kept in this process; beyond it the oldest go (the disk cache still
// serves them), so a long day of media cannot grow the engine without bound.
constexpr std::size_t kMemoryBudgetFrames = std::size_t{4} << 20;  // about 100 MB

// Caps the fraction at 1 so rounding noise in a gain cannot pass 255; there is no lower cap, so
// callers pass values of 0 or more. A fraction of 0.2 gives 51.
int toByte(double fraction) { return static_cast<int>(jsRoundToInt(std::min(1.0, fraction) * 255.0)); }

// The same rounded lists are returned, remembered and encoded for disk, so a cached picture starts
// from the numbers the first drawing used.
std::vector<double> roundedList(const std::vector<double>& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (double v : values) out.push_back(roundTo(v, 3));
  return out;
}

// On false, `out` may already hold part of the list, so the caller has to discard it. An empty
// array is accepted here; parseWaveEntry refuses it afterwards.
bool readNumberList(const Json& object, const char* key, std::vector<double>& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return false;
  out.clear();
  out.reserve(it->size());
  for (const auto& v : *it) {
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    // An infinite value would make the peak infinite and the gain 0, which spoils the whole
    // picture, so one such number refuses the list.
    if (!std::isfinite(d)) return false;
    out.push_back(d);
  }
  return true;
}

}  // namespace

Json peaksToJson(const std::optional<WaveformPeaks>& peaks) {
  if (!peaks) return Json();
  Json out = Json::object();
  out["max"] = peaks->max;
  out["min"] = peaks->min;
  out["rms"] = peaks->rms;
  return out;
}

// At least one channel is forced so that addSample has a valid element to index. The member order
// matters: channels_ is declared before channelStats_, whose size is read from it.
FrameAccumulator::FrameAccumulator(int channels)
    : channels_(std::max(1, channels)), channelStats_(static_cast<std::size_t>(channels_)) {}

// Samples arrive interleaved, so each call moves on to the next channel, and inFrame_ counts only
// when the last channel has had its turn. With two channels a frame therefore closes after 160
// calls, which is 320 bytes.
void FrameAccumulator::addSample(double value) {
  ChannelStats& c = channelStats_[static_cast<std::size_t>(channel_)];
  c.min = std::min(c.min, value);
  c.max = std::max(c.max, value);
  c.squares += value * value;
  if (++channel_ < channels_) return;
  channel_ = 0;
  if (++inFrame_ == kFrameSamples) closeFrame();
}

// A frame is drawn from its louder channel: channels in opposite phase would
// cancel in a mix and draw a flat line.
void FrameAccumulator::closeFrame() {
  // finish calls this without checking. When the sound ends exactly on a frame border, nothing is
  // counted, and going on would divide by zero and append an extra frame.
  if (inFrame_ == 0) return;
  // Starting from 0 keeps the low value at or below 0 and the high value at or above 0, even for a
  // signal that stays on one side of the zero line.
  double lo = 0, hi = 0, rms = 0;
  for (ChannelStats& c : channelStats_) {
    lo = std::min(lo, c.min);
    hi = std::max(hi, c.max);
    // Dividing by the samples really counted keeps a short last frame at its true level: 40
    // samples of 0.5 sum to 10, and sqrt(10 / 40) is 0.5, where dividing by 80 would give about
    // 0.35.
    rms = std::max(rms, std::sqrt(c.squares / inFrame_));
    c = {};
  }
  frames_.mins.push_back(lo);
  frames_.maxs.push_back(hi);
  frames_.rmss.push_back(rms);
  inFrame_ = 0;
}

// Chunks may split a sample anywhere. With chunks of 3 and 5 bytes, the first yields one sample
// and keeps a byte; the second joins that byte to its own first one and then reads two more
// samples, four in all.
void FrameAccumulator::feed(std::string_view bytes) {
  std::size_t i = 0;
  auto sampleOf = [](unsigned char lo, unsigned char hi) {
    // The pair is built as an unsigned 16-bit number and then reread as signed: bytes 00 C0 make
    // 0xC000, which is -16384, or -0.5 after the division. Results run from -1 to just under 1.
    return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)))) / 32768.0;
  };
  // An empty chunk must leave the waiting byte alone, hence the second test.
  if (hasCarry_ && !bytes.empty()) {
    addSample(sampleOf(carry_, static_cast<unsigned char>(bytes[0])));
    hasCarry_ = false;
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2) {
    addSample(sampleOf(static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1])));
  }
  if (i < bytes.size()) {
    carry_ = static_cast<unsigned char>(bytes[i]);
    hasCarry_ = true;
  }
}

// The open frame has to be closed before the lists are copied, and the reset comes last so the
// accumulator can take another stream. A byte still waiting for its other half is dropped.
WaveFrames FrameAccumulator::finish() {
  closeFrame();
  WaveFrames out;
  out.mins = roundedList(frames_.mins);
  out.maxs = roundedList(frames_.maxs);
  out.rmss = roundedList(frames_.rmss);
  reset();
  return out;
}

// The channel count stays. The running statistics are cleared here too, because closeFrame returns
// before clearing them when no whole sample frame was counted.
void FrameAccumulator::reset() {
  frames_ = {};
  hasCarry_ = false;
  carry_ = 0;
  inFrame_ = 0;
  channel_ = 0;
  for (ChannelStats& c : channelStats_) c = {};
}

long bucketRequest(std::optional<double> buckets) {
  if (!buckets || !std::isfinite(*buckets)) return kDefaultBuckets;
  const double value = *buckets;
  // Anything beyond a frame per bucket is cut to the frame count later.
  constexpr double kCeiling = 1e12;
  // The clamp has to come before the cast, since converting a double outside the range of long is
  // undefined. Negative requests end as -1, which bucketRanges lifts to the minimum; 33.9 becomes
  // 33.
  return static_cast<long>(std::floor(std::clamp(value, -1.0, kCeiling)));
}

// With n = 100 and 30 requested, the first buckets cover frames 0 to 3, 3 to 6 and 6 to 10, ends
// excluded. With n = 5 the count is still 16, so neighbouring buckets repeat a frame instead of
// being empty.
std::vector<FrameRange> bucketRanges(std::size_t n, long requested) {
  std::vector<FrameRange> ranges;
  if (n == 0) return ranges;
  const long wanted = std::min<long>(requested, static_cast<long>(std::min<std::size_t>(n, 1L << 40)));
  const std::size_t count = static_cast<std::size_t>(std::max<long>(kMinBuckets, wanted));
  ranges.reserve(count);
  for (std::size_t b = 0; b < count; ++b) {
    // b * n stays far below 2^64 for any count and frame number the decoder can reach.
    const std::size_t begin = b * n / count;
    // begin + 1 gives every bucket at least one frame. As b is below count, begin is at most n -
    // 1, so the end stays within n and callers can index without another check.
    const std::size_t end = std::max(begin + 1, (b + 1) * n / count);
    ranges.push_back({begin, end});
  }
  return ranges;
}

std::optional<WaveformPeaks> bucketRaw(const WaveFrames& frames, long requested) {
  const std::size_t n = frames.size();
  // The loop below indexes all three lists with positions taken from the size of maxs, so lists of
  // different lengths are refused first.
  if (n == 0 || frames.mins.size() != n || frames.rmss.size() != n) return std::nullopt;
  const auto ranges = bucketRanges(n, requested);
  std::vector<double> maxs, mins, rmss;
  maxs.reserve(ranges.size());
  mins.reserve(ranges.size());
  rmss.reserve(ranges.size());
  double peak = 0.000001;
  for (const auto& r : ranges) {
    double hi = 0, lo = 0, rms = 0;
    for (std::size_t i = r.begin; i < r.end; ++i) {
      hi = std::max(hi, frames.maxs[i]);
      // Lows are stored at or below 0; negating them gives a depth that compares directly with the
      // highs.
      lo = std::max(lo, -frames.mins[i]);
      rms = std::max(rms, frames.rmss[i]);
    }
    maxs.push_back(hi);
    mins.push_back(lo);
    rmss.push_back(rms);
    peak = std::max({peak, hi, lo});
  }
  // Fit to the loudest moment, but amplify a quiet clip at most 20 times.
  const double gain = 1.0 / std::max(0.05, peak);
  WaveformPeaks out;
  out.max.reserve(ranges.size());
  out.min.reserve(ranges.size());
  out.rms.reserve(ranges.size());
  // One gain serves all three lists, so their proportions hold. A peak of 0.25 gives gain 4, and a
  // high of 0.1 is drawn as 102; a peak of 0.01 is held at gain 20 and reaches only 51.
  for (std::size_t b = 0; b < ranges.size(); ++b) {
    out.max.push_back(toByte(maxs[b] * gain));
    out.min.push_back(toByte(mins[b] * gain));
    out.rms.push_back(toByte(rmss[b] * gain));
  }
  return out;
}

std::vector<int> peaks(const std::vector<float>& onset, double /*rate*/, long requested) {
  std::vector<int> out;
  const auto ranges = bucketRanges(onset.size(), requested);
  if (ranges.empty()) return out;
  std::vector<double> values;
  values.reserve(ranges.size());
  // The tiny starting peak avoids a division by zero for silence, which then draws as zeros.
  // Unlike bucketRaw there is no limit on the gain, so a quiet onset list is stretched to full
  // height.
  double peak = 0.000000001;
  for (const auto& r : ranges) {
    double hi = 0;
    for (std::size_t i = r.begin; i < r.end; ++i) {
      const double v = onset[i];
      // Non-finite values are skipped, and negative ones count as 0 because the maximum starts
      // there.
      if (std::isfinite(v)) hi = std::max(hi, v);
    }
    values.push_back(hi);
    peak = std::max(peak, hi);
  }
  out.reserve(values.size());
  for (double v : values) out.push_back(toByte(v / peak));
  return out;
}

std::optional<WaveformPeaks> onsetPicture(const std::vector<float>& onset, double rate, long requested) {
  std::vector<int> values = peaks(onset, rate > 0 ? rate : 100.0, requested);
  if (values.empty()) return std::nullopt;
  WaveformPeaks out;
  out.rms.reserve(values.size());
  for (int v : values) out.rms.push_back(static_cast<int>(jsRoundToInt(v * 0.6)));
  // The copy has to come before the move on the next line, which empties `values`.
  out.max = values;
  out.min = std::move(values);
  return out;
}

bool drawableFile(const fs::path& media) {
  if (media.empty() || !media.is_absolute()) return false;
  struct stat st {};
  if (::lstat(media.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

// Size and time are part of the key, so a changed file asks for a different entry and the old one
// is simply not looked up again.
std::string waveKeyText(const std::string& mediaPath, std::uintmax_t sizeBytes, std::int64_t mtimeMs,
                        std::optional<int> stream) {
  std::string key = mediaPath + "|" + std::to_string(sizeBytes) + "|" + std::to_string(mtimeMs);
  if (stream) key += "|a" + std::to_string(*stream);
  return key;
}

std::optional<std::string> waveKeyTextFor(const fs::path& media, std::optional<int> stream) {
  struct stat st {};
  if (::lstat(media.c_str(), &st) != 0) return std::nullopt;
  // Whole milliseconds, rounded down (also before 1970).
  const std::int64_t sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  // tv_nsec counts forward from tv_sec even before 1970, so cutting it rounds down: half a second
  // before the epoch is -1 s plus 500000000 ns, giving -500.
  const std::int64_t ms = sec * 1000 + static_cast<std::int64_t>(st.st_mtim.tv_nsec) / 1000000;
  return waveKeyText(media.string(), static_cast<std::uintmax_t>(st.st_size), ms, stream);
}

// Hashing turns a path with slashes and of any length into one flat file name of fixed length.
std::string waveEntryFileName(const std::string& keyText) { return sha1Hex(keyText) + ".json"; }

std::string encodeWaveEntry(const WaveFrames& frames) {
  Json entry = Json::object();
  entry["v"] = kWaveEntryVersion;
  entry["mins"] = frames.mins;
  entry["maxs"] = frames.maxs;
  entry["rmss"] = frames.rmss;
  return toJsonText(entry);
}

std::optional<WaveFrames> parseWaveEntry(std::string_view text) {
  Json entry = parseOrDiscarded(text);
  // Entries of an older drawing (a mono mix) are decoded again.
  if (!entry.is_object() || entry.value("v", Json()) != kWaveEntryVersion) return std::nullopt;
  WaveFrames frames;
  if (!readNumberList(entry, "maxs", frames.maxs) || !readNumberList(entry, "mins", frames.mins) ||
      !readNumberList(entry, "rmss", frames.rmss)) {
    return std::nullopt;
  }
  // decodeRaw treats zero frames as no picture, so an entry with empty lists is refused as well
  // and leads to a fresh decode.
  if (frames.maxs.empty() || frames.mins.size() != frames.maxs.size() ||
      frames.rmss.size() != frames.maxs.size()) {
    return std::nullopt;
  }
  return frames;
}

// The output format is a contract with FrameAccumulator: the channel count and the rate written
// here must agree with kWaveChannels and kWaveSampleRate, or the samples land in the wrong channel
// and 80 of them no longer last 10 ms.
std::vector<std::string> decodeArgs(const std::string& ffmpegPath, const fs::path& media,
                                    std::optional<int> stream) {
  std::vector<std::string> argv = {ffmpegPath, "-hide_banner", "-loglevel", "error", "-nostats", "-nostdin",
                                   "-threads", "1", "-i", toolFileArg(media)};
  if (stream) {
    argv.push_back("-map");
    // This form of -map counts audio streams only, from 0, so a video stream in front does not
    // shift the index. Without it ffmpeg chooses the stream.
    argv.push_back("0:a:" + std::to_string(*stream));
  }
  // The first two channels as they are (a mono file's one channel and a
  // silent second): a mix would scale mono down and cancel opposite phases.
  for (const char* a : {"-vn", "-af", "pan=stereo|c0=c0|c1=c1", "-f", "s16le", "-ac", "2", "-ar", "8000", "pipe:1"})
    argv.push_back(a);
  return argv;
}

fs::path wavesFolderFor(const fs::path& runtimesRoot) {
  std::error_code ec;
  // Making the path absolute first gives a relative name such as "runtimes" a parent to put the
  // waves folder in.
  fs::path root = fs::absolute(runtimesRoot, ec).lexically_normal();
  if (ec) root = runtimesRoot.lexically_normal();
  // "/a/runtimes/" names the same folder as "/a/runtimes".
  if (!root.has_filename() && root.has_parent_path() && root != root.root_path()) root = root.parent_path();
  return root.parent_path() / "waves";
}

bool ensurePrivateFolder(const fs::path& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  // The error is ignored on purpose: if the parent is still missing, the mkdir below fails and
  // reports it.
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // mkdir answers EEXIST for a plain file or a link too, so the type and the owner are checked on
  // the path itself before it is accepted.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // An existing folder may have wider rights, and the umask can narrow those of a new one; the
  // mask 07777 also compares the set-id and sticky bits.
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

WaveformDrawer::WaveformDrawer(ProcessRunner& runner) : runner_(runner) {}

// Frames already in memory stay. A decodeRaw that has taken its entry path goes on using the
// former folder.
void WaveformDrawer::setCacheDir(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  cacheDir_ = folder;
}

fs::path WaveformDrawer::cacheDir() const {
  std::lock_guard lock(mutex_);
  return cacheDir_;
}

std::optional<WaveFrames> WaveformDrawer::decodeRaw(const std::string& ffmpegPath, const fs::path& media,
                                                    std::optional<int> stream) {
  // The key is taken before decoding, so if the file changes meanwhile, the result is stored under
  // the former size and time and a later call looks for another key.
  const std::optional<std::string> key = waveKeyTextFor(media, stream);
  // A file that cannot be examined gets a key marked with "?", used for memory only; the disk
  // cache needs the real key.
  const std::string memoryKey =
      key ? *key : "?" + media.string() + (stream ? "|a" + std::to_string(*stream) : std::string());
  fs::path entryPath;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [k, frames] : memory_) {
      if (k == memoryKey) return frames;
    }
    if (key && !cacheDir_.empty()) entryPath = cacheDir_ / waveEntryFileName(*key);
  }
  // When the folder cannot be made private, both reading and writing the entry are skipped for
  // this call.
  const bool diskCache = !entryPath.empty() && ensurePrivateFolder(entryPath.parent_path());

  auto remember = [&](const WaveFrames& frames) {
    // A result larger than the whole budget would push out everything and still not fit, so it is
    // not kept. The budget is 4194304 frames, about 11.6 hours of sound at 100 frames a second.
    if (frames.size() > kMemoryBudgetFrames) return;
    std::lock_guard lock(mutex_);
    std::size_t held = 0;
    for (const auto& [k, f] : memory_) held += f.size();
    while (!memory_.empty() && held + frames.size() > kMemoryBudgetFrames) {
      held -= memory_.begin()->second.size();
      memory_.erase(memory_.begin());
    }
    memory_.emplace_back(memoryKey, frames);
  };

  if (diskCache) {
    if (auto text = readFileText(entryPath); text.ok()) {
      // An entry that cannot be parsed falls through to the decode, and a successful one writes
      // the same path again.
      if (auto frames = parseWaveEntry(*text)) {
        remember(*frames);
        return frames;
      }
    }
  }

  FrameAccumulator accumulator(kWaveChannels);
  ProcessRequest request;
  request.argv = decodeArgs(ffmpegPath, media, stream);
  request.stderrKeep = 4096;
  // The accumulator is captured by reference, so it has to outlive the run; nothing holds the
  // whole PCM stream at once.
  request.onStdout = [&accumulator](std::string_view chunk) {
    accumulator.feed(chunk);
    return true;
  };
  const ProcessResult result = runner_.run(request);
  if (!result.started) return std::nullopt;
  WaveFrames frames = accumulator.finish();
  if (frames.size() == 0) return std::nullopt;
  // A decode that failed or was stopped may have drawn only part of the file:
  // show it, but never keep it as the file's picture.
  if (result.succeeded()) {
    remember(frames);
    if (diskCache) {
      AtomicWriteOptions options;
      options.mode = 0600;
      (void)writeFileAtomic(entryPath, encodeWaveEntry(frames), options);
    }
  }
  return frames;
}

std::optional<WaveformPeaks> WaveformDrawer::realPeaks(const std::string& ffmpegPath, const fs::path& media,
                                                       long requested, std::optional<int> stream) {
  if (!drawableFile(media)) return std::nullopt;
  const auto frames = decodeRaw(ffmpegPath, media, stream);
  if (!frames) return std::nullopt;
  return bucketRaw(*frames, requested);
}

WaveformDrawer& processDrawer() {
  // A function-local static is built on first use, and C++ guarantees that threads arriving
  // together build it once.
  static WaveformDrawer drawer;
  return drawer;
}

void setWaveCacheDir(const fs::path& folder) { processDrawer().setCacheDir(folder); }

std::optional<WaveformPeaks> realPeaks(const std::string& ffmpegPath, const fs::path& media, long requested,
                                       std::optional<int> stream) {
  return processDrawer().realPeaks(ffmpegPath, media, requested, stream);
}

}  // namespace corvanite::waveform
