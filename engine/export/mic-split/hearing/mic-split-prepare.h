// Measurements made ahead, side by side: every file a list of measurements
// reads is decoded whole on the pool (engine/base/ordered-pool.h), as many at
// once as the held-sound budget allows, and each measurement runs as soon as
// its files are in. What is held is chosen by when each file is next needed
// (the list is known), so a file is decoded again only when the budget
// forces it; a decode again gives the same samples.
//
// Nothing here decides what the pass or the check report: a measurement made
// ahead is only used when the decoder's own bookkeeping, done afterwards in
// the one-at-a-time order, reads both its excerpts from whole decodes too
// (`measurePair`); any other is measured again then. Whole decodes made here
// are booked by the decoder from their outcome instead of being decoded again.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/export/mic-split/hearing/mic-split-audio.h"

namespace corvanite::mic_split {

// One excerpt of a measurement: from `startSec` of the file's picture, that long.
struct ReadAsk {
  std::string path;
  double startSec = 0, durationSec = 0;
};

using LayoutFor = std::function<std::optional<StreamLayout>(const std::string& path)>;

// Excerpts of the files a measurement made ahead holds.
class Slices {
 public:
  virtual ~Slices() = default;
  // `ask.path` must be one of the measurement's files.
  virtual Excerpt read(const ReadAsk& ask) const = 0;
  // Whether every file is read from a whole decode (else a measurement is
  // made only to run its seeks ahead, and not kept).
  virtual bool whole() const = 0;
  // The most samples `read(ask)` answers.
  virtual std::size_t samplesAtMost(const ReadAsk& ask) const = 0;
  // Runs `measure` once `workBytes` of working memory fit beside what is held
  // and the other measurements running (at once when none is running).
  virtual void within(std::size_t workBytes, const std::function<void()>& measure) const = 0;
};

struct AheadTask {
  std::vector<std::string> paths;  // the files it reads
  std::function<void(const Slices&)> run;
};

// The working memory of the largest measurement: a 20 s excerpt in a 22 s
// window, each at the pass's rate.
inline constexpr std::size_t kMeasureBytes = 48u << 20;
// What one ffmpeg child decoding a file's sound takes of its own (its code
// shared with the others, its heap and buffers), as measured on the day.
inline constexpr std::size_t kDecodeChildBytes = 12u << 20;

// Runs every task whose files decode whole on the engine's pool (`forEach`,
// `workers` threads): at most `budgetBytes` of sound held, and measurements
// and ffmpeg decodes at once as many as their own working memory
// (`kDecodeChildBytes` a decode) lets fit beside it within the budget and
// one more of the largest measurement's (`kMeasureBytes`). Held sound is let
// go only to make room for sound, never for a measurement. A task with a
// file the decoder already reads by seeks only runs those seeks ahead for the one-at-a-time order
// (`MediaDecoder::seekAhead`, while they fit); one with a file whose whole
// decode failed part way is left out. `later`: files the next stage reads,
// in the order it first needs them; of what no task here needs any more,
// they are let go last, the one needed latest first, so that the next stage
// finds them held. `letGoWhenDone`: a file neither a task still to come nor
// `later` reads is let go as soon as its last task is done (nothing after
// this stage reads what it holds).
void measureAhead(MediaDecoder& decoder, int rate, const LayoutFor& layoutFor, const std::vector<AheadTask>& tasks,
                  std::size_t workers, std::size_t budgetBytes, const std::vector<std::string>& later = {},
                  bool letGoWhenDone = false);

// Results of measurements over a camera excerpt and a recorder window, kept
// by what was read and how it was heard (`tag`: the measurement's own
// setting, e.g. the speed a window is heard at; one value when it has none).
template <class R>
class PairResults {
 public:
  using Key = std::tuple<std::string, double, double, std::string, double, double, double>;
  static Key keyOf(const ReadAsk& a, const ReadAsk& b, double tag = 0) {
    return {a.path, a.startSec, a.durationSec, b.path, b.startSec, b.durationSec, tag};
  }
  void put(const ReadAsk& a, const ReadAsk& b, R result, double tag = 0) {
    std::lock_guard lock(mutex_);
    results_.emplace(keyOf(a, b, tag), std::move(result));
  }
  std::optional<R> find(const ReadAsk& a, const ReadAsk& b, double tag = 0) const {
    std::lock_guard lock(mutex_);
    auto it = results_.find(keyOf(a, b, tag));
    if (it == results_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, R> results_;
};

// A measurement made ahead: once its working memory fits (the excerpts
// included), both excerpts sliced and measured, kept.
template <class R, class Measure>
R measureSliced(PairResults<R>& results, const Slices& slices, const ReadAsk& a, const ReadAsk& b, double tag,
                Measure&& measure) {
  std::optional<R> r;
  slices.within(locateWorkBytes(slices.samplesAtMost(a), slices.samplesAtMost(b)), [&] {
    const Excerpt ea = slices.read(a);
    const Excerpt eb = slices.read(b);
    r.emplace(measure(ea, eb));
  });
  if (slices.whole()) results.put(a, b, *r, tag);
  return *r;
}

// A measurement in the one-at-a-time order: both reads booked in order; when
// both come from whole decodes and it was made ahead, that result, else
// measured now.
template <class R, class Measure>
Expected<R> measurePair(MediaDecoder& decoder, int rate, const LayoutFor& layoutFor, const PairResults<R>* ahead,
                        const ReadAsk& a, const ReadAsk& b, double tag, Measure&& measure) {
  auto ra = decoder.request(a.path, a.startSec, a.durationSec, rate, layoutFor(a.path));
  if (!ra) return ra.failure();
  auto rb = decoder.request(b.path, b.startSec, b.durationSec, rate, layoutFor(b.path));
  if (!rb) return rb.failure();
  if (ahead && ra->whole && rb->whole)
    if (auto found = ahead->find(a, b, tag)) return *found;
  auto ea = decoder.samples(*ra);
  if (!ea) return ea.failure();
  auto eb = decoder.samples(*rb);
  if (!eb) return eb.failure();
  return measure(*ea, *eb);
}

}  // namespace corvanite::mic_split
