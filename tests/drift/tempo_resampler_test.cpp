/*
 * Checks TempoResampler against signals whose exact output can be computed: output frame k must
 * hold the input's value at position k * tempo. A helper drives one instance through its whole
 * life, several push calls and then one finish, all adding to the same output vector. One test
 * feeds ten seconds of stereo and compares the frame count, a sine's values and the centres of
 * clicks; the other covers empty input, a single frame and refused constructor arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/media/audio-correction-resample.h"

namespace corvanite::audio_correction {
namespace {

// Feeds `in` in uneven chunks so chunk edges are exercised.
std::vector<float> resample(const std::vector<float>& in, int channels, double tempo) {
  TempoResampler r(channels, tempo);
  std::vector<float> out;
  const std::size_t frames = in.size() / static_cast<std::size_t>(channels);
  std::size_t at = 0, step = 997;
  while (at < frames) {
    // Counts are in frames, not samples, so the pointer moves by at * channels; the last chunk is
    // cut to what is left.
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
      // Centre of the click nearest to n, 100 frames past a multiple of 4800: n = 4890 rounds to 1
      // and gives 4900.
      const double near = std::round(n / spacing) * spacing + 100;
      in[2 * n + 1] = static_cast<float>(std::exp(-0.5 * std::pow((n - near) / sigma, 2)));
    }
    const auto out = resample(in, 2, c.tempo);
    const long long outFrames = static_cast<long long>(out.size() / 2);
    // 480000 / 1.0003 is about 479856.04, so 479857 frames are expected.
    EXPECT_EQ(outFrames, static_cast<long long>(std::ceil(frames / c.tempo)));

    double worstSine = 0;
    for (long long k = 200; k < outFrames - 200; ++k) {
      const double truth = 0.5 * std::sin(2 * std::numbers::pi * hz * (k * c.tempo) / rate);
      worstSine = std::max(worstSine, std::fabs(out[2 * k] - truth));
    }
    EXPECT_LT(worstSine, 1e-4);

    int clicks = 0;
    double worstClick = 0;
    for (double click = 100 + spacing; click < frames - spacing; click += spacing) {
      const double expected = click / c.tempo;  // output frame k reads input k * tempo
      const long long from = static_cast<long long>(expected) - 20, to = from + 41;
      double sum = 0, weighted = 0;
      for (long long k = from; k < to; ++k) {
        sum += out[2 * k + 1];
        weighted += out[2 * k + 1] * static_cast<double>(k);
      }
      // The centroid over 41 frames finds the click between frames, so the error can be held to
      // 0.05 of a frame, about a microsecond.
      worstClick = std::max(worstClick, std::fabs(weighted / sum - expected));
      ++clicks;
    }
    EXPECT_GT(clicks, 90);
    EXPECT_LT(worstClick, 0.05);
  }
}

TEST(TempoResampler, EmptyAndTinyInputs) {
  TempoResampler empty(1, 1.001);
  std::vector<float> out;
  empty.finish(out);
  EXPECT_TRUE(out.empty());
  const std::vector<float> one{0.25f};
  // One frame at 1.001 is ceil(0.999), still one frame.
  EXPECT_EQ(resample(one, 1, 1.001).size(), 1u);
  EXPECT_THROW(TempoResampler(0, 1.0), std::invalid_argument);
  EXPECT_THROW(TempoResampler(1, NAN), std::invalid_argument);
}

}  // namespace
}  // namespace corvanite::audio_correction
