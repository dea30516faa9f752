// Test doubles for the translation module: an event sink that records, a
// models folder with the tiny translation model, and a log in a temp folder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/temp_dir.h"
#include "util/events.h"

namespace auro::translate::test {

class RecordingEvents : public EventSink {
 public:
  void emit(std::string_view event, const EventPayload& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), nlohmann::json(payload));
      wire_.push_back(payload.dump());
    }
    changed_.notify_all();
  }
  void emit_to(std::string_view, std::string_view event, const EventPayload& payload) override {
    emit(event, payload);
  }
  // The payloads as they were written, in their own key order.
  std::vector<std::string> wire() {
    std::lock_guard lock(mutex_);
    return wire_;
  }
  // Waits until `count` events arrived; false after `timeout`.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<std::string> wire_;
};

// A models folder whose translation model is complete: the tiny fixture model
// and the test runtime library.
inline void install_translation_model(const std::filesystem::path& models_dir) {
  namespace fs = std::filesystem;
  const fs::path fixtures = AURO_MT_FIXTURES;
  const fs::path folder = models_dir / "auro-nllb-600m-int8";
  fs::create_directories(folder);
  for (const char* name : {"encoder_model.onnx", "encoder_model.onnx.data", "decoder_merged.onnx", "tokenizer.json"}) {
    fs::copy_file(fixtures / name, folder / name);
  }
  // The runtime library file name of the model catalogue.
  fs::create_symlink(AURO_ORT_LIBRARY, models_dir / "onnxruntime-1.28.2-linux-x64.so");
}

}  // namespace auro::translate::test
