/*
 * Checks a streaming tempo resampler against computed signals and against a slow reference written
 * here. `ReferenceResampler` takes the same `push` and `finish` calls, so `feed` can drive either
 * one with the same chunks and the outputs can be compared sample by sample. The reference's plain
 * form gives the bits the fast one must reproduce, its exact form the values that the float sums
 * must stay near. Output frame k reads input position k * tempo, which lets the sine and click
 * test compute its truth without the reference. `finish` comes last, as it produces the tail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "engine/media/audio-correction-resample.h"

namespace corvanite::audio_correction {
namespace {

// One frame at a time, the kernel read per tap. `Exact`: every weight
// interpolated on its own and summed in doubles (the copies' ideal). `Plain`:
// the faster resampler's arithmetic in its plainest form, which it must
// match bit for bit (copies are proved by hash): per frame and channel, the
// weights at the table step below the read position and their rise to the
// next one, each summed against the input in floats in tap order, then the
// rise scaled by the fraction of the step.
enum class Form { Exact, Plain };

// Holds a sliding window of input: `buffer_` starts at input frame `bufferStart_`, while
// `inputFrames_` and `outputFrames_` count from the start of the stream. Every read position
// follows from these counts, so the way input is cut into pushes does not alter the output.
class ReferenceResampler {
 public:
  ReferenceResampler(int channels, double tempo, Form form = Form::Plain)
      : channels_(channels), tempo_(tempo), form_(form) {
    // Above tempo 1 the output has fewer frames than the input, so the cutoff drops to 1 / tempo
    // to hold back what the output could not carry. The kernel widens to match: up to tempo 1 it
    // reaches 32 frames a side, at 1.0003 it is 33 and at 1.5 it is 48.
    cutoff_ = std::min(1.0, 1.0 / tempo);
    const int half = static_cast<int>(std::ceil(32 / cutoff_));
    // One entry per table step up to distance `half`, that entry itself and one spare. Reading the
    // entry after the current one therefore stays in range, and dividing the size by `kPhases`
    // still gives `half`.
    kernel_.resize(static_cast<std::size_t>(half) * kPhases + 2);
    for (std::size_t i = 0; i < kernel_.size(); ++i) {
      const double x = static_cast<double>(i) / kPhases;
      const double t = x / half;
      // The window ends at `half`, so the last two entries are exactly zero instead of a rounding
      // remainder.
      if (t >= 1) {
        kernel_[i] = 0;
        continue;
      }
      const double arg = std::numbers::pi * cutoff_ * x;
      // At zero the quotient would be 0 / 0; its limit is 1.
      const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
      // The shift by one puts the window's peak at distance zero: there a is pi and the terms give
      // 0.42 + 0.5 + 0.08 = 1. At t = 1 they give 0.42 - 0.5 + 0.08 = 0.
      const double a = std::numbers::pi * (t + 1);
      const double blackman = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2 * a);
      // Scaling by the cutoff keeps the gain near one as the sinc gets wider. Both forms read this
      // table of floats, so they share its rounding.
      kernel_[i] = static_cast<float>(cutoff_ * sinc * blackman);
    }
  }
  // May add nothing to `out`: a frame is made only once its whole window has arrived, and the rest
  // waits for a later push or for `finish`.
  void push(const float* interleaved, std::size_t frames, std::vector<float>& out) {
    buffer_.insert(buffer_.end(), interleaved, interleaved + frames * static_cast<std::size_t>(channels_));
    inputFrames_ += static_cast<long long>(frames);
    produce(inputFrames_, false, out);
  }
  void finish(std::vector<float>& out) { produce(inputFrames_, true, out); }

 private:
  static constexpr int kPhases = 1024;
  // The kernel is symmetric, so only the distance counts. From the last entry on there is no next
  // value to interpolate towards, and the weight is zero there anyway.
  double tap(double x) const {
    const double at = std::fabs(x) * kPhases;
    const auto i = static_cast<std::size_t>(at);
    if (i + 1 >= kernel_.size()) return 0;
    const double frac = at - static_cast<double>(i);
    return kernel_[i] + frac * (kernel_[i + 1] - kernel_[i]);
  }
  // `n` counts from the start of the stream, not of the buffer. Positions before the first frame
  // and after the last read as silence, which lets the window hang over both ends.
  float sample(long long n, int c) const {
    if (n < bufferStart_ || n >= inputFrames_) return 0.0f;
    return buffer_[static_cast<std::size_t>((n - bufferStart_) * channels_ + c)];
  }
  void exactFrame(double pos, long long centre, long long half, std::vector<float>& out) const {
    for (int c = 0; c < channels_; ++c) {
      double acc = 0;
      for (long long n = centre - half + 1; n <= centre + half; ++n) acc += tap(pos - static_cast<double>(n)) * sample(n, c);
      out.push_back(static_cast<float>(acc));
    }
  }
  // Splits the fraction of the position into a whole table step `p`, 0 to 1023, and the rest. For
  // position 10.25 with `half` 32, p is 256 and the rest 0; tap 31 reads frame 10 with entry 256,
  // tap 32 reads frame 11 with entry 1024 - 256 = 768.
  void plainFrame(double pos, long long centre, long long half, std::vector<float>& out) const {
    const double at = (pos - static_cast<double>(centre)) * kPhases;
    const auto p = static_cast<long long>(at);
    const double step = at - static_cast<double>(p);
    for (int c = 0; c < channels_; ++c) {
      float base = 0, rise = 0;
      for (long long j = 0; j < 2 * half; ++j) {
        // Tap j lies at distance (half - 1 - j) + phase before the position, or m - phase after it.
        const long long before = (half - 1 - j) * kPhases + p;
        const long long after = (j - half + 1) * kPhases - p;
        const float b = j < half ? kernel_[before] : kernel_[after];
        // As the position moves forward, frames behind it get farther away and frames ahead get
        // nearer, so the next table step is one entry up on the first side and one down on the
        // other.
        const float r = j < half ? kernel_[before + 1] - kernel_[before] : kernel_[after - 1] - kernel_[after];
        // Float addition is not associative: another tap order, or one combined sum, could change
        // the last bits and break the bit-for-bit comparison.
        base += b * sample(centre - half + 1 + j, c);
        rise += r * sample(centre - half + 1 + j, c);
      }
      out.push_back(static_cast<float>(base + step * rise));
    }
  }
  void produce(long long availableFrames, bool ended, std::vector<float>& out) {
    const long long half = static_cast<long long>(kernel_.size() / kPhases);
    // The output covers the input's length divided by the tempo, rounded up: one frame at 1.001
    // still gives one. The -1 is not read while input is still coming.
    const long long total =
        ended ? static_cast<long long>(std::ceil(static_cast<double>(inputFrames_) / tempo_)) : -1;
    for (;;) {
      if (ended && outputFrames_ >= total) break;
      // Multiplied afresh from the frame count, not added up, so rounding errors do not build up
      // over a long stream.
      const double pos = static_cast<double>(outputFrames_) * tempo_;
      const long long centre = static_cast<long long>(std::floor(pos));
      // The last tap reads frame `centre + half`, which has to be there already. With `half` 32,
      // the first output frame waits for 33 input frames.
      if (!ended && centre + half >= availableFrames) break;
      if (form_ == Form::Exact) exactFrame(pos, centre, half, out);
      else plainFrame(pos, centre, half, out);
      ++outputFrames_;
    }
    // The next window begins at `centre - half + 1`, so this keeps one frame more than needed. The
    // maximum keeps the start from moving back.
    const long long keepFrom = std::max(
        bufferStart_, static_cast<long long>(std::floor(static_cast<double>(outputFrames_) * tempo_)) - half);
    if (keepFrom > bufferStart_) {
      // Counted in samples but in whole frames, so channels stay aligned, and limited to what the
      // buffer holds so the erase stays in range.
      const auto drop = static_cast<std::size_t>((std::min(keepFrom, inputFrames_) - bufferStart_) * channels_);
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
      bufferStart_ += static_cast<long long>(drop) / channels_;
    }
  }

  int channels_;
  double tempo_;
  Form form_;
  double cutoff_;
  std::vector<float> kernel_;
  std::vector<float> buffer_;
  long long bufferStart_ = 0;
  long long inputFrames_ = 0;
  long long outputFrames_ = 0;
};

// Feeds `in` to either resampler in chunks of the given sizes, in turn.
template <class Resampler>
std::vector<float> feed(Resampler& r, const std::vector<float>& in, int channels, const std::vector<std::size_t>& steps) {
  // `steps` must not be empty and must hold a size above zero, or the loop would not end. The last
  // chunk is cut to what is left.
  std::vector<float> out;
  const std::size_t frames = in.size() / static_cast<std::size_t>(channels);
  std::size_t at = 0, s = 0;
  while (at < frames) {
    const std::size_t n = std::min(steps[s++ % steps.size()], frames - at);
    r.push(in.data() + at * static_cast<std::size_t>(channels), n, out);
    at += n;
  }
  r.finish(out);
  return out;
}

// Feeds `in` in uneven chunks so chunk edges are exercised.
std::vector<float> resample(const std::vector<float>& in, int channels, double tempo) {
  // The thread count is left at its default here; the bit-for-bit test sets it case by case.
  TempoResampler r(channels, tempo);
  std::vector<float> out;
  const std::size_t frames = in.size() / static_cast<std::size_t>(channels);
  std::size_t at = 0, step = 997;
  while (at < frames) {
    const std::size_t n = std::min(step, frames - at);
    r.push(in.data() + at * static_cast<std::size_t>(channels), n, out);
    at += n;
    step = step == 997 ? 4099 : 997;
  }
  r.finish(out);
  return out;
}

TEST(TempoResampler, SineAndClicksLandAtExactTempo) {
  struct Case {
    double tempo;
  };
  for (const Case c : {Case{1.0003}, Case{0.9997}, Case{1.0025}}) {
    SCOPED_TRACE(c.tempo);
    const int rate = 48000, frames = 10 * rate;
    const double hz = 997, sigma = 3, spacing = 4800;
    // Channel 0: a sine; channel 1: smooth clicks every 0.1 s.
    std::vector<float> in(static_cast<std::size_t>(frames) * 2);
    for (int n = 0; n < frames; ++n) {
      in[2 * n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * n / rate));
      // Click centres lie at 100, 4900, 9700 and so on. Rounding changes centre about halfway
      // between two clicks, where the curve has long faded to zero.
      const double near = std::round(n / spacing) * spacing + 100;
      in[2 * n + 1] = static_cast<float>(std::exp(-0.5 * std::pow((n - near) / sigma, 2)));
    }
    const auto out = resample(in, 2, c.tempo);
    const long long outFrames = static_cast<long long>(out.size() / 2);
    // At 1.0003, 480000 / 1.0003 is about 479856.04, so 479857 frames are expected.
    EXPECT_EQ(outFrames, static_cast<long long>(std::ceil(frames / c.tempo)));

    double worstSine = 0;
    // Near the ends the kernel takes in silence beyond the signal, where the pure sine is no
    // longer the right answer; 200 frames is well past its reach of about 33.
    for (long long k = 200; k < outFrames - 200; ++k) {
      const double truth = 0.5 * std::sin(2 * std::numbers::pi * hz * (k * c.tempo) / rate);
      worstSine = std::max(worstSine, std::fabs(out[2 * k] - truth));
    }
    EXPECT_LT(worstSine, 1e-4);

    int clicks = 0;
    double worstClick = 0;
    // The outermost clicks are left out, which leaves 98 to measure.
    for (double click = 100 + spacing; click < frames - spacing; click += spacing) {
      const double expected = click / c.tempo;  // output frame k reads input k * tempo
      // 41 frames around the expected place span more than six sigma on either side, so
      // practically the whole click is summed.
      const long long from = static_cast<long long>(expected) - 20, to = from + 41;
      double sum = 0, weighted = 0;
      for (long long k = from; k < to; ++k) {
        sum += out[2 * k + 1];
        weighted += out[2 * k + 1] * static_cast<double>(k);
      }
      // The weighted mean gives the click's centre in fractions of a frame. The limit of 0.05
      // frames is about one microsecond at 48 kHz.
      worstClick = std::max(worstClick, std::fabs(weighted / sum - expected));
      ++clicks;
    }
    EXPECT_GT(clicks, 90);
    EXPECT_LT(worstClick, 0.05);
  }
}

TEST(TempoResampler, MatchesTheReferenceBitForBit) {
  struct Case {
    int channels;
    double tempo;
    unsigned threads;
    std::size_t frames;
    std::vector<std::size_t> steps;
    const char* why;
  };
  // Lengths built from the constant cross a batch edge whatever its value is.
  const long long batch = TempoResampler::kBatchFrames;
  const std::vector<Case> cases = {
      {1, 1.0003, 4, static_cast<std::size_t>(3 * batch + 777), {8192}, "mono, slower clock, several batches"},
      {2, 0.9997, 4, static_cast<std::size_t>(2 * batch + 12345), {997, 4099}, "stereo, faster clock"},
      {2, 1.0025, 1, static_cast<std::size_t>(batch + 5), {65536 * 3}, "one thread, input in one piece"},
      {3, 1.0, 3, 40000, {1, 7, 300}, "unity tempo, three channels, tiny pushes"},
      {6, 1.00000123, 7, static_cast<std::size_t>(batch + 40000), {48000}, "six channels, sub-ppm tempo"},
      {1, 1.5, 2, 150000, {10000}, "a large speed-up widens the kernel"},
      {2, 0.5, 8, 100000, {3000}, "a slow-down doubles the output"},
      {1, 1.0001, 4, 30, {30}, "input shorter than the kernel"},
      {1, 0.9975, 5, static_cast<std::size_t>(batch + 3001), {16384}, "mono, fastest clock: input frames read twice"},
      {1, 1.00004, 3, static_cast<std::size_t>(2 * batch + 999), {65536}, "mono, 40 ppm: frames side by side share table steps"},
      {2, 0.99996, 4, static_cast<std::size_t>(batch + 4321), {4096, 100000}, "stereo, 40 ppm, side by side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fixed seed per case, so a failure repeats with the same noise.
    std::mt19937 rng(static_cast<unsigned>(c.frames + c.channels));
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> in(c.frames * static_cast<std::size_t>(c.channels));
    for (float& v : in) v = noise(rng);
    in[0] = 1.0f;  // a full-scale click at the very start
    ReferenceResampler reference(c.channels, c.tempo);
    TempoResampler fast(c.channels, c.tempo, c.threads);
    const auto want = feed(reference, in, c.channels, c.steps);
    const auto got = feed(fast, in, c.channels, c.steps);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(fast.outputFrames() * c.channels, static_cast<long long>(got.size()));
    // Compares bytes, not values, so that even 0 against -0 counts as a difference.
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
    // The comparison above only says that something differs; this finds where, and reaches the
    // full size when nothing does.
    std::size_t firstDiff = 0;
    while (firstDiff < got.size() && std::memcmp(&got[firstDiff], &want[firstDiff], sizeof(float)) == 0) ++firstDiff;
    EXPECT_EQ(firstDiff, got.size()) << "first differing sample";
  }
}

TEST(TempoResampler, FloatSumsStayWithinRoundingOfTheExactSums) {
  struct Case {
    int channels;
    double tempo;
  };
  for (const Case c : {Case{1, 1.00004}, Case{2, 0.9975}, Case{6, 1.0025}}) {
    SCOPED_TRACE(c.channels);
    const std::size_t frames = 60000;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> full(-1.0f, 1.0f);  // full-scale noise: the largest sums
    std::vector<float> in(frames * static_cast<std::size_t>(c.channels));
    for (float& v : in) v = full(rng);
    // The exact form reads a float table too, so the difference measured comes from the way the
    // weights are summed.
    ReferenceResampler exact(c.channels, c.tempo, Form::Exact);
    TempoResampler fast(c.channels, c.tempo, 2);
    const auto want = feed(exact, in, c.channels, {5000});
    const auto got = feed(fast, in, c.channels, {5000});
    ASSERT_EQ(got.size(), want.size());
    double worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(static_cast<double>(got[i]) - want[i]));
    // A 24-bit step is 1.2e-7 of full scale: on full-scale noise, the float
    // sums stay within about ten steps of the exact ones.
    EXPECT_LT(worst, 1.5e-6);
  }
}

TEST(TempoResampler, EmptyAndTinyInputs) {
  TempoResampler empty(1, 1.001);
  std::vector<float> out;
  // `finish` without any push must give no frames instead of failing.
  empty.finish(out);
  EXPECT_TRUE(out.empty());
  const std::vector<float> one{0.25f};
  EXPECT_EQ(resample(one, 1, 1.001).size(), 1u);
  EXPECT_THROW(TempoResampler(0, 1.0), std::invalid_argument);
  EXPECT_THROW(TempoResampler(1, NAN), std::invalid_argument);
}

}  // namespace
}  // namespace corvanite::audio_correction
