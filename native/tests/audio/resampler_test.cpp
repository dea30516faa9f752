/*
 * Tests the capture resampler, which turns 48000 or 44100 Hz input into 16000 Hz output. Both
 * rates use a cutoff of 7920 Hz. A 1 kHz tone passes with its amplitude and phase kept, and a 12
 * kHz tone is removed. Feeding input in blocks gives the same output as feeding it all at once, so
 * the resampler keeps its state between calls.
 */
#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace auro {
namespace {

// Makes n samples of a sine at freq Hz, sampled at rate, with peak amp and starting at phase zero.
std::vector<float> sine(double freq, int rate, int n, double amp = 0.5) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i)
    v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * i / rate));
  return v;
}

// Root mean square over the samples from `from` up to, but not including, `to`; `to` must be
// greater than `from`.
double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
  return std::sqrt(s / double(to - from));
}

TEST(Resampler, CutoffForCaptureRates) {
  EXPECT_FLOAT_EQ(make_capture_resampler(48000).cutoff(), 7920.0f);
  EXPECT_FLOAT_EQ(make_capture_resampler(44100).cutoff(), 7920.0f);
}

TEST(Resampler, KeepsInBandToneAndRemovesOutOfBand) {
  for (int rate : {48000, 44100}) {
    auto r = make_capture_resampler(rate);
    std::vector<float> out;
    auto in = sine(1000, rate, rate);  // 1 s
    // Fed in uneven blocks, as packets arrive.
    for (std::size_t at = 0; at < in.size();) {
      // The last block is shortened to the samples that are left.
      std::size_t n = std::min<std::size_t>(at % 3 == 0 ? 441 : 480, in.size() - at);
      r.resample(std::span(in).subspan(at, n), out);
      at += n;
    }
    // One second at 16000 Hz should give about 16000 samples, within 20.
    EXPECT_NEAR(double(out.size()), 16000.0, 20.0) << rate;
    // A sine with peak 0.5 has an RMS of 0.5/√2 ≈ 0.354; the first and last 1000 samples are
    // skipped so the filter's edges are left out.
    EXPECT_NEAR(rms(out, 1000, 15000), 0.5 / std::sqrt(2.0), 0.01) << rate;
    // Matches a 1 kHz tone sample for sample (up to the filter delay of zero).
    auto ref = sine(1000, 16000, 16000);
    double err = 0;
    for (std::size_t i = 1000; i < 15000; ++i) err = std::max(err, std::fabs(double(out[i] - ref[i])));
    EXPECT_LT(err, 0.02) << rate;

    auto r2 = make_capture_resampler(rate);
    std::vector<float> high;
    // 12 kHz is above the 7920 Hz cutoff, so the output must be close to silence.
    r2.resample(sine(12000, rate, rate), high);
    EXPECT_LT(rms(high, 1000, 15000), 0.01) << rate;
  }
}

TEST(Resampler, BlockwiseEqualsWhole) {
  auto in = sine(440, 48000, 9600);
  auto a = make_capture_resampler(48000);
  auto b = make_capture_resampler(48000);
  std::vector<float> whole, parts;
  a.resample(in, whole);
  // 9600 samples fed as 96 blocks of 100 must match the single call within 1e-6.
  for (std::size_t at = 0; at < in.size(); at += 100) b.resample(std::span(in).subspan(at, 100), parts);
  ASSERT_EQ(whole.size(), parts.size());
  for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_NEAR(whole[i], parts[i], 1e-6f);
}

}  // namespace
}  // namespace auro
