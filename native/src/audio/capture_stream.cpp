/*
 * Turns raw interleaved float packets from an audio client into a stream's 16 kHz mono queue, and
 * opens a stream by trying formats in order. read_packets and push_bytes both feed bytes_, and
 * convert turns each whole frame into mono, tracks the peak and passes the block on, through the
 * resampler when the rate is not 16 kHz.
 */
#include "audio/capture_stream.h"

#include <cmath>
#include <cstring>
#include <cstdio>
#include "audio/text.h"

#include "report/log.h"

namespace auro {

CaptureStream::CaptureStream(std::string name, std::unique_ptr<AudioClient> client,
                             StreamFormat format)
    : name_(std::move(name)), client_(std::move(client)), format_(format) {
  // At 16 kHz no resampler is made, and mono samples go straight to the queue.
  if (format.rate != 16000) resampler_.emplace(make_capture_resampler(static_cast<std::int32_t>(format.rate)));
}

Status CaptureStream::read_packets() {
  for (int i = 0; i < kMaxPacketsPerRead; ++i) {
    auto frames = client_->next_packet(bytes_);
    if (!frames) return fail(frames.error());
    // A zero-frame packet means nothing waits, which ends the loop before the per-read bound.
    if (*frames == 0) break;
  }
  convert();
  return {};
}

void CaptureStream::push_bytes(const std::byte* data, std::size_t size) {
  bytes_.insert(bytes_.end(), data, data + size);
  convert();
}

void CaptureStream::convert() {
  const std::size_t channels = format_.channels;
  // Each sample is a 4-byte float, so a stereo frame is 8 bytes; with 20 bytes queued, 2 frames
  // are converted and 4 bytes wait for the rest of their frame.
  const std::size_t frame = channels * 4;
  const std::size_t n = bytes_.size() / frame;
  if (n == 0) return;
  mono_.resize(n);
  const float scale = 1.0f / static_cast<float>(channels);
  const std::byte* p = bytes_.data();
  for (std::size_t i = 0; i < n; ++i) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) {
      float v;
      std::memcpy(&v, p + (i * channels + c) * 4, 4);
      sum += v;
    }
    // Channels are averaged, and the peak comes from this mono value before resampling.
    const float mono = channels == 1 ? sum : sum * scale;
    const float mag = std::fabs(mono);
    if (mag > peak_) peak_ = mag;  // NaN compares false and leaves the peak
    mono_[i] = mono;
  }
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n * frame));
  // Counts frames at the device's own rate, not 16 kHz output samples.
  frames_ += n;
  if (resampler_)
    resampler_->resample(mono_, samples_);
  else
    samples_.insert(samples_.end(), mono_.begin(), mono_.end());
}

void CaptureStream::stop() { client_->stop(); }

Result<std::unique_ptr<CaptureStream>> open_stream(const std::string& name,
                                                   const ClientOpener& opener) {
  std::string last_refusal;
  for (const StreamFormat& format : kStreamFormats) {
    // A refused client is dropped, so each format gets a fresh one.
    auto client = opener();
    if (!client) return fail(client.error());
    if (!*client) return fail("no audio client");
    auto init = (*client)->initialize(format);
    if (!init) {
      log_line(cat(name, ": ", format.rate, " Hz ", format.channels, " ch refused (", init.error(), ")"));
      last_refusal = init.error();
      continue;
    }
    auto started = (*client)->start();
    if (!started) return fail(started.error());
    log_line(cat(name, ": open, ", format.rate, " Hz, ", format.channels, " ch"));
    return std::make_unique<CaptureStream>(name, std::move(*client), format);
  }
  return fail(last_refusal);
}

}  // namespace auro
