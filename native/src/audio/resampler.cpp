/*
 * Precomputes, for one repeating unit of output positions, the input index where each output's
 * window starts and that window's weights, then streams input through them. resample builds each
 * output as a weighted sum over inputs and reads inputs from before the current block out of a
 * kept tail. output_count decides how many outputs the inputs seen so far fully cover.
 */
#include "audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace auro {
namespace {

// Hann-windowed sinc: the window falls to zero at t = ±width, and at t = 0 the sinc takes its
// limit 2·cutoff instead of dividing by zero.
double filter(double t, double cutoff, double zeros, double width) {
  if (std::fabs(t) >= width) return 0.0;
  const double window = 0.5 * (1.0 + std::cos(2.0 * std::numbers::pi * cutoff / zeros * t));
  const double sinc =
      t != 0.0 ? std::sin(2.0 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t)
               : 2.0 * cutoff;
  return sinc * window;
}

}  // namespace

LinearResampler::LinearResampler(std::int32_t rate_in, std::int32_t rate_out, float cutoff_hz,
                                 std::int32_t zeros)
    : rate_in_(rate_in), rate_out_(rate_out), cutoff_(cutoff_hz), zeros_(zeros) {
  // The input positions repeat every out_unit_ outputs. For 48000 → 16000 the gcd is 16000, so one
  // row serves every output and each output advances 3 inputs. For 44100 → 16000 there are 160
  // rows, and each unit advances 441 inputs.
  const std::int64_t base = std::gcd<std::int64_t>(rate_in, rate_out);
  in_unit_ = rate_in / base;
  out_unit_ = rate_out / base;
  window_width_ = zeros / (2.0 * cutoff_hz);
  first_index_.resize(out_unit_);
  weights_.resize(out_unit_);
  for (std::int64_t i = 0; i < out_unit_; ++i) {
    const double t_out = static_cast<double>(i) / rate_out;
    // For 48 kHz with a 7920 Hz cutoff and 6 zeros, the width is about 0.000379 s, giving lo = -18
    // and hi = 18, so 37 taps.
    const auto lo = static_cast<std::int64_t>(std::ceil((t_out - window_width_) * rate_in));
    const auto hi = static_cast<std::int64_t>(std::floor((t_out + window_width_) * rate_in));
    first_index_[i] = lo;
    auto& w = weights_[i];
    w.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, hi - lo + 1)));
    for (std::size_t j = 0; j < w.size(); ++j) {
      const double t_in = static_cast<double>(lo + static_cast<std::int64_t>(j)) / rate_in;
      // Dividing by rate_in makes the taps for a constant input sum to about 1.
      w[j] = static_cast<float>(filter(t_in - t_out, cutoff_hz, zeros, window_width_) / rate_in);
    }
  }
}

// Output samples whose window ends within the first `input_count` inputs.
std::int64_t LinearResampler::output_count(std::int64_t input_count) const {
  // Works in ticks of the lcm so both rates are whole steps. For 48000 → 16000, 720 inputs leave
  // 702 ticks after the 18-tick window is subtracted; 702 divides evenly by 3, so last drops from
  // 234 to 233, giving 234 outputs, the last of which reaches input 717.
  const std::int64_t tick = std::lcm<std::int64_t>(rate_in_, rate_out_);
  const std::int64_t ticks_in = tick / rate_in_;
  const std::int64_t ticks_out = tick / rate_out_;
  std::int64_t interval = input_count * ticks_in;
  interval -= static_cast<std::int64_t>(std::floor(window_width_ * tick));
  if (interval <= 0) return 0;
  std::int64_t last = interval / ticks_out;
  // An exact division excludes that output, which still needs one more input.
  if (last * ticks_out == interval) --last;
  return last + 1;
}

void LinearResampler::resample(std::span<const float> input, std::vector<float>& out) {
  const auto dim = static_cast<std::int64_t>(input.size());
  const std::int64_t total_in = input_offset_ + dim;
  const std::int64_t total_out = output_count(total_in);
  const auto rem = static_cast<std::int64_t>(remainder_.size());
  out.reserve(out.size() + static_cast<std::size_t>(std::max<std::int64_t>(0, total_out - output_offset_)));
  for (std::int64_t s = output_offset_; s < total_out; ++s) {
    // The whole units and the row locate the window start in absolute input, and subtracting
    // input_offset_ makes it relative to this block.
    const std::int64_t unit = s / out_unit_;
    const std::int64_t wrapped = s - unit * out_unit_;
    const std::int64_t first = first_index_[wrapped] + unit * in_unit_ - input_offset_;
    const auto& w = weights_[wrapped];
    const auto n = static_cast<std::int64_t>(w.size());
    float acc = 0.0f;
    // A window wholly inside this block takes the direct sum. Otherwise negative indexes read from
    // the kept tail and anything beyond it counts as zero, which zero-pads the stream's start.
    if (first >= 0 && first + n <= dim) {
      const float* x = input.data() + first;
      for (std::int64_t j = 0; j < n; ++j) acc += w[j] * x[j];
    } else {
      for (std::int64_t j = 0; j < n; ++j) {
        const std::int64_t k = first + j;
        float x = 0.0f;
        if (k < 0) {
          if (rem + k >= 0) x = remainder_[static_cast<std::size_t>(rem + k)];
        } else if (k < dim) {
          x = input[static_cast<std::size_t>(k)];
        }
        acc += w[j] * x;
      }
    }
    out.push_back(acc);
  }
  input_offset_ = total_in;
  output_offset_ = total_out;

  // Keep as much history as any window can reach back.
  const auto keep = static_cast<std::int64_t>(std::ceil(rate_in_ * zeros_ / cutoff_));
  std::vector<float> next;
  const std::int64_t have = rem + dim;
  const std::int64_t take = std::min(keep, have);
  next.reserve(static_cast<std::size_t>(take));
  for (std::int64_t i = have - take; i < have; ++i)
    next.push_back(i < rem ? remainder_[static_cast<std::size_t>(i)]
                           : input[static_cast<std::size_t>(i - rem)]);
  remainder_ = std::move(next);
}

LinearResampler make_capture_resampler(std::int32_t rate) {
  const float cutoff = static_cast<float>(std::min(rate, 16000)) * 0.495f;
  return LinearResampler(rate, 16000, cutoff, 6);
}

}  // namespace auro
