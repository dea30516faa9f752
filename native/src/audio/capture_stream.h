// One open capture of one device or one process tree, and the conversion of
// its packets to 16 kHz mono. Owned and used by one capture thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/backend.h"
#include "audio/resampler.h"
#include "util/result.h"

namespace auro {

// Makes a fresh client for one format attempt.
using ClientOpener = std::function<Result<std::unique_ptr<AudioClient>>()>;

class CaptureStream {
 public:
  CaptureStream(std::string name, std::unique_ptr<AudioClient> client, StreamFormat format);

  const std::string& name() const { return name_; }
  StreamFormat format() const { return format_; }
  bool has_resampler() const { return resampler_.has_value(); }
  const LinearResampler* resampler() const { return resampler_ ? &*resampler_ : nullptr; }

  // Reads every packet that waits (bounded per call, so a client that never
  // runs dry cannot hold the caller) and converts them. An error means the
  // stream is broken.
  Status read_packets();

  // Appends raw interleaved frames and converts every whole frame: channels
  // averaged to mono, resampled to 16 kHz when the rate differs.
  void push_bytes(const std::byte* data, std::size_t size);

  // This stream's converted samples not yet mixed; the mixer empties it.
  std::vector<float>& samples() { return samples_; }
  std::uint64_t frames_so_far() const { return frames_; }
  float peak() const { return peak_; }
  void reset_peak() { peak_ = 0; }

  void stop();

 private:
  void convert();

  std::string name_;
  std::unique_ptr<AudioClient> client_;
  StreamFormat format_;
  std::optional<LinearResampler> resampler_;
  std::vector<std::byte> bytes_;
  std::vector<float> mono_;
  std::vector<float> samples_;
  std::uint64_t frames_ = 0;
  float peak_ = 0;
};

// Offers the formats of kStreamFormats in order, each to a fresh client from
// `opener`, logging "<name>: <rate> Hz <ch> ch refused (<error>)" per refusal
// and "<name>: open, <rate> Hz, <ch> ch" on success. An opener or start
// failure ends the attempt at once; after three refusals the last one's error
// is returned.
Result<std::unique_ptr<CaptureStream>> open_stream(const std::string& name,
                                                   const ClientOpener& opener);

// Packets beyond this count per read are left for the next pass.
inline constexpr int kMaxPacketsPerRead = 256;

}  // namespace auro
