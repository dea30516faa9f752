// The engine's audio channel as the engine loop reads it.
#pragma once

#include <utility>

#include "asr/audio_msg.h"
#include "asr/engine_loop.h"
#include "util/channel.h"

namespace auro {

using AudioSender = Sender<AudioMsg>;
using AudioReceiver = Receiver<AudioMsg>;

// Adapts the channel's receiving end, which it owns, to the AudioInbox interface read by the
// engine loop.
class ChannelInbox final : public AudioInbox {
 public:
  explicit ChannelInbox(AudioReceiver rx) : rx_(std::move(rx)) {}
  Received receive_until(SteadyTime deadline, AudioMsg& out) override {
    auto [value, why] = rx_.recv_until(deadline);
    if (value) {
      out = std::move(*value);
      return Received::message;
    }
    // Any failure other than Timeout is reported as closed, which ends the engine loop.
    return why == RecvError::Timeout ? Received::timeout : Received::closed;
  }

 private:
  AudioReceiver rx_;
};

}  // namespace auro
