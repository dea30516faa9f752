// Streaming band-limited resampler (windowed-sinc interpolation with a Hann
// window), fed block by block without flushing: each call gives the output
// samples whose whole filter window has arrived, and keeps the input tail it
// still needs for the next call.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace auro {

class LinearResampler {
 public:
  // `cutoff_hz` must be below half of both rates; `zeros` is the number of
  // zero crossings on each side of the filter (wider = sharper, slower).
  LinearResampler(std::int32_t rate_in, std::int32_t rate_out, float cutoff_hz,
                  std::int32_t zeros);

  // Appends the output for `input` to `out`.
  void resample(std::span<const float> input, std::vector<float>& out);

  std::int32_t rate_in() const { return rate_in_; }
  std::int32_t rate_out() const { return rate_out_; }
  float cutoff() const { return cutoff_; }

 private:
  std::int64_t output_count(std::int64_t input_count) const;

  std::int32_t rate_in_, rate_out_;
  float cutoff_;
  std::int32_t zeros_;
  double window_width_;  // seconds on each side of an output sample
  std::int64_t in_unit_, out_unit_;
  std::vector<std::int64_t> first_index_;       // per output sample of a unit
  std::vector<std::vector<float>> weights_;     // per output sample of a unit
  std::int64_t input_offset_ = 0;   // input samples consumed so far
  std::int64_t output_offset_ = 0;  // output samples produced so far
  std::vector<float> remainder_;    // the last input samples still needed
};

// The resampler a capture stream uses to reach 16 kHz from `rate`.
LinearResampler make_capture_resampler(std::int32_t rate);

}  // namespace auro
