// A download job's surroundings for tests: its folders in a temporary folder,
// settings, flags and events it writes to, the error reports it sends, and a
// local server that answers from a table of routes (404 for anything else).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/download_job.h"
#include "report/log.h"
#include "settings/settings.h"
#include "test_support/http_server.h"
#include "test_support/recording_sink.h"
#include "test_support/temp_dir.h"

namespace auro::test {

class DownloadJobTest : public ::testing::Test {
 protected:
  DownloadJobTest(nlohmann::json settings, const std::filesystem::path& models_below_temp)
      : settings_(std::move(settings)),
        env_{.models_dir = dir_.path() / models_below_temp,
             .app_settings = settings_,
             .downloading = downloading_,
             .mt_downloading = mt_downloading_,
             .events = sink_} {
    init_log(dir_.path() / "logs");
    server_ = std::make_unique<TestHttpServer>([this](const Request& r) {
      if (on_request_) on_request_(r);
      std::lock_guard lock(mutex_);
      auto it = routes_.find(r.path());
      return it == routes_.end() ? Response::text(404, "not found") : it->second;
    });
    env_.send_error_report = [this](std::string_view kind, const std::string& message) {
      std::lock_guard lock(mutex_);
      reports_.emplace_back(std::string(kind), message);
    };
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) out.push_back(r.path());
    return out;
  }
  const std::filesystem::path& models() const { return env_.models_dir; }

  TempDir dir_;
  Settings settings_;
  std::atomic<bool> downloading_{false};
  std::atomic<bool> mt_downloading_{false};
  RecordingSink sink_;
  ModelJobEnv env_;
  // Guards the routes and the reports; the server and the job's thread use them.
  std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::function<void(const Request&)> on_request_;
  std::vector<std::pair<std::string, std::string>> reports_;
  std::unique_ptr<TestHttpServer> server_;
};

}  // namespace auro::test
