/*
 * Decides whether a sound of more than two tracks is heard through its downmix or through one
 * track, and cuts that choice out as stereo. TrackLevelMeter takes interleaved floats (the tracks,
 * then the downmix's left and right) and sums up loud and quiet levels, overall and per window.
 * planTracks turns those levels into a TrackPlan, which TrackPicker asks for each frame of the
 * same layout. A track of -1, or none, stands for the downmix.
 */
#include "engine/export/mic-split/hearing/mic-split-tracks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvanite::mic_split {
namespace {

constexpr double kHeardDb = -70;      // loud blocks of a track above this hold sound
constexpr double kActiveDb = 10;      // loud over quiet blocks: sound that comes and goes
constexpr double kFarQuieterDb = 30;  // a downmix this far under a track has lost it
// In a window, the file's choice this far under a track has lost the sound
// (a microphone away from the one speaking hears them well above this).
constexpr double kWindowLostDb = 20;

bool active(const TrackLevel& t) { return t.loudDb - t.quietDb >= kActiveDb; }

// The loudest track whose sound comes and goes, else the loudest with sound
// (a timecode track is loud and steady; speech is neither); -1 when none.
int heardTrack(const ListenLevels& levels) {
  int best = -1;
  for (int i = 0; i < static_cast<int>(levels.tracks.size()); ++i) {
    const TrackLevel& t = levels.tracks[static_cast<std::size_t>(i)];
    if (t.loudDb < kHeardDb) continue;
    if (best < 0) {
      best = i;
      continue;
    }
    const TrackLevel& b = levels.tracks[static_cast<std::size_t>(best)];
    // Activity outranks loudness: a track that comes and goes at -40 dB beats a steady one at -10.
    // Loudness decides only between two of a kind, and on a tie the earlier track stays.
    if (active(t) != active(b) ? active(t) : t.loudDb > b.loudDb) best = i;
  }
  return best;
}

}  // namespace

std::optional<int> chooseTrack(const ListenLevels& levels) {
  if (levels.tracks.size() <= 2) return std::nullopt;
  const int best = heardTrack(levels);
  if (best < 0) return std::nullopt;
  const TrackLevel& track = levels.tracks[static_cast<std::size_t>(best)];
  const TrackLevel& mix = levels.downmix;
  // The downmix is given up when it is more than 30 dB under the track (-55 against -20, say), or
  // when it is steady while the track comes and goes.
  const bool mixHeard = mix.loudDb >= track.loudDb - kFarQuieterDb && (active(mix) || !active(track));
  if (mixHeard) return std::nullopt;
  return best;
}

int TrackPlan::at(double soundSec) const {
  if (windows.empty()) return track.value_or(-1);
  const double w = std::floor(soundSec / windowSec);
  // Written as a negation so that NaN, as from 0 / 0, also lands in the first window.
  if (!(w > 0)) return windows.front();
  if (w >= static_cast<double>(windows.size())) return windows.back();
  return windows[static_cast<std::size_t>(w)];
}

TrackPlan planTracks(const ListenLevels& file, const std::vector<ListenLevels>& windows, double windowSec) {
  TrackPlan plan;
  plan.track = chooseTrack(file);
  plan.windowSec = windowSec;
  if (file.tracks.size() <= 2) return plan;
  const int chosen = plan.track.value_or(-1);
  std::vector<int> picks;
  picks.reserve(windows.size());
  bool moved = false;
  for (const ListenLevels& w : windows) {
    int pick = chosen;
    // A window with another number of tracks keeps the file's choice, so `chosen` is a valid index
    // into w.tracks below.
    const int best = w.tracks.size() == file.tracks.size() ? heardTrack(w) : -1;
    if (best >= 0) {
      const TrackLevel& kept = chosen >= 0 ? w.tracks[static_cast<std::size_t>(chosen)] : w.downmix;
      // Each window is compared with the file's choice, not with the window before. With the best
      // track at -30 dB, a choice at -45 stays and one at -55 gives way.
      if (kept.loudDb < w.tracks[static_cast<std::size_t>(best)].loudDb - kWindowLostDb) pick = best;
    }
    moved = moved || pick != chosen;
    picks.push_back(pick);
  }
  // When no window differs, windows stays empty and at() answers with the file's choice
  // throughout.
  if (moved) plan.windows = std::move(picks);
  return plan;
}

TrackLevelMeter::TrackLevelMeter(int trackCount, int blockFrames, int windowBlocks)
    : tracks_(std::max(0, trackCount)),
      width_(tracks_ + 2),
      blockFrames_(std::max(1, blockFrames)),
      sum_(static_cast<std::size_t>(tracks_ + 1), 0.0),
      squares_(static_cast<std::size_t>(tracks_ + 1), 0.0),
      histograms_(static_cast<std::size_t>(tracks_ + 1), Histogram{}),
      windowBlocks_(std::max(1, windowBlocks)),
      window_(histograms_) {}

void TrackLevelMeter::append(std::string_view bytes) {
  const std::size_t frameBytes = static_cast<std::size_t>(width_) * sizeof(float);
  // A call may end inside a frame: with 4 tracks a frame is 24 bytes, so 50 bytes measure two
  // frames and leave 2 for the next call.
  partial_.insert(partial_.end(), bytes.begin(), bytes.end());
  std::size_t at = 0;
  std::vector<float> frame(static_cast<std::size_t>(width_));
  for (; partial_.size() - at >= frameBytes; at += frameBytes) {
    std::memcpy(frame.data(), partial_.data() + at, frameBytes);
    for (int c = 0; c < tracks_; ++c) {
      const double v = frame[static_cast<std::size_t>(c)];
      sum_[static_cast<std::size_t>(c)] += v;
      squares_[static_cast<std::size_t>(c)] += v * v;
    }
    const double mono = (static_cast<double>(frame[static_cast<std::size_t>(tracks_)]) +
                         frame[static_cast<std::size_t>(tracks_ + 1)]) / 2;
    sum_.back() += mono;
    squares_.back() += mono * mono;
    if (++inBlock_ == blockFrames_) endBlock();
  }
  partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(at));
}

void TrackLevelMeter::endBlock() {
  const double n = inBlock_;
  for (std::size_t c = 0; c < sum_.size(); ++c) {
    // The mean is taken out so that a constant offset does not count as sound. Rounding can leave
    // the difference just below zero, hence the max.
    const double variance = std::max(0.0, squares_[c] / n - (sum_[c] / n) * (sum_[c] / n));
    const double db = variance > 0 ? 10 * std::log10(variance) : -90.0;
    // One bin per decibel, -90 to 0 stored as 0 to 90: a variance of 0.001 is -30 dB, bin 60.
    const int bin = static_cast<int>(std::clamp(std::floor(db + 0.5), -90.0, 0.0)) + 90;
    ++histograms_[c][static_cast<std::size_t>(bin)];
    ++window_[c][static_cast<std::size_t>(bin)];
    sum_[c] = squares_[c] = 0;
  }
  inBlock_ = 0;
  if (++inWindow_ == windowBlocks_) {
    windows_.push_back(summary(window_));
    window_.assign(window_.size(), Histogram{});
    inWindow_ = 0;
  }
}

ListenLevels TrackLevelMeter::levels() const { return summary(histograms_); }

std::vector<ListenLevels> TrackLevelMeter::windows() const {
  std::vector<ListenLevels> out = windows_;
  // The running window goes into the copy only, so measuring can continue afterwards. Frames of an
  // unfinished block are not counted here or in levels().
  if (inWindow_ > 0) out.push_back(summary(window_));
  return out;
}

ListenLevels TrackLevelMeter::summary(const std::vector<Histogram>& histograms) const {
  auto percentile = [](const Histogram& h, double share) {
    std::size_t total = 0;
    for (std::size_t k : h) total += k;
    if (total == 0) return -90.0;
    const auto wanted = static_cast<std::size_t>(std::ceil(share * static_cast<double>(total)));
    std::size_t seen = 0;
    for (int b = 0; b < kBins; ++b) {
      seen += h[static_cast<std::size_t>(b)];
      if (seen >= std::max<std::size_t>(1, wanted)) return static_cast<double>(b - 90);
    }
    return 0.0;
  };
  // Of ten blocks, 0.9 takes the ninth from the quiet end and 0.1 the quietest, so a single loud
  // click among them does not set the loud level.
  auto levels = [&](const Histogram& h) { return TrackLevel{percentile(h, 0.9), percentile(h, 0.1)}; };
  ListenLevels out;
  for (int c = 0; c < tracks_; ++c) out.tracks.push_back(levels(histograms[static_cast<std::size_t>(c)]));
  out.downmix = levels(histograms.back());
  return out;
}

TrackPicker::TrackPicker(std::shared_ptr<const TrackPlan> plan, int trackCount, int rate, long long firstFrame)
    : plan_(std::move(plan)), tracks_(std::max(0, trackCount)), rate_(std::max(1, rate)), frame_(firstFrame) {}

std::string TrackPicker::pick(std::string_view bytes) {
  const std::size_t width = static_cast<std::size_t>(tracks_ + 2);
  const std::size_t frameBytes = width * sizeof(float);
  partial_.append(bytes);
  const std::size_t frames = partial_.size() / frameBytes;
  std::string out(frames * 2 * sizeof(float), '\0');
  for (std::size_t i = 0; i < frames; ++i, ++frame_) {
    // frame_ runs on across calls from firstFrame, so the time is the sound's and not the block's:
    // at 16000 Hz, frame 480000 is 30 s, window 1 when windows last 20 s.
    const int heard = plan_->at(static_cast<double>(frame_) / rate_);
    const char* at = partial_.data() + i * frameBytes;
    // A track on both sides, or the downmix's left and right as they are.
    const std::size_t left = heard >= 0 && heard < tracks_ ? static_cast<std::size_t>(heard) : width - 2;
    const std::size_t right = heard >= 0 && heard < tracks_ ? left : width - 1;
    std::memcpy(out.data() + i * 2 * sizeof(float), at + left * sizeof(float), sizeof(float));
    std::memcpy(out.data() + (i * 2 + 1) * sizeof(float), at + right * sizeof(float), sizeof(float));
  }
  partial_.erase(0, frames * frameBytes);
  return out;
}

}  // namespace corvanite::mic_split
