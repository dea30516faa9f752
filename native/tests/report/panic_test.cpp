// The process-wide panic hook. init_reports counts once per process, so this
// binary holds only the tests that need the real hook.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "report/log.h"
#include "report/report.h"
#include "settings/settings.h"
#include "test_support/http_server.h"
#include "test_support/temp_dir.h"
#include "util/thread.h"

namespace auro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Request;
using test::Response;
using test::TestHttpServer;

ReportConfig config_for(const TestHttpServer& srv) {
  return ReportConfig{.install_id = "00000000000000000000000000000001",
                      .version = "0.1.16",
                      .os = "Linux",
                      .allowed = [] { return true; },
                      .api = ReportApi{.base = srv.url("/auro/api"), .timeout = 10s}};
}

TEST(PanicHook, WorkerPanicReachesTheLogTheReportAndThePreviousHandler) {
  test::TempDir dir;
  init_log(dir.path() / "logs");
  TestHttpServer srv([](const Request&) { return Response::json(200, json::object()); });
  // The hook keeps the handler it replaced for the rest of the process, so
  // what that handler touches must outlive this test.
  static std::mutex mutex;
  static std::vector<std::string> chained;
  set_panic_handler([&](const std::string& d) {
    std::lock_guard lock(mutex);
    chained.push_back(d);
  });
  init_reports(config_for(srv));
  ASSERT_NE(report_config(), nullptr);

  int line = 0;
  auto worker = spawn_thread("worker", [&] {
    line = __LINE__ + 1;
    panic("first line\nsecond line");
  });
  ASSERT_TRUE(worker.has_value());
  EXPECT_FALSE(worker->join());  // only the worker ended; this thread goes on

  std::string description = "panicked at native/tests/report/panic_test.cpp:" +
                            std::to_string(line) + ":";
  ASSERT_TRUE(srv.wait_for_requests(1, 10s));
  auto req = srv.requests().at(0);
  EXPECT_EQ(req.target, "/auro/api/error");
  auto doc = json::parse(req.body);
  EXPECT_EQ(doc["kind"], "panic");
  std::string message = doc["message"];
  EXPECT_TRUE(message.starts_with(description)) << message;
  EXPECT_TRUE(message.ends_with(":\nfirst line\nsecond line")) << message;
  std::string details = doc["details"];
  EXPECT_NE(details.find(" error [panic]: " + description), std::string::npos) << details;
  EXPECT_TRUE(details.ends_with("\nfirst line\nsecond line")) << details;

  // The description runs over three physical lines of the log.
  std::string tail = log_tail(3);
  EXPECT_NE(tail.find(" error [panic]: panicked at "), std::string::npos) << tail;
  EXPECT_TRUE(tail.ends_with(":\nfirst line\nsecond line")) << tail;

  std::lock_guard lock(mutex);
  ASSERT_EQ(chained.size(), 1u);
  EXPECT_EQ(chained[0], message);
}

TEST(PanicHook, PlainExceptionOnAJoinedListingThreadGivesAnEmptyResult) {
  auto lister = spawn_thread("", []() -> std::vector<int> { throw std::out_of_range("index 3"); });
  ASSERT_TRUE(lister.has_value());
  auto list = lister->join();
  EXPECT_FALSE(list.has_value());
  EXPECT_EQ(list.value_or(std::vector<int>{}).size(), 0u);
}

// A terminate (here an exception leaving a noexcept function on a worker)
// is logged and reported, waiting for the upload, before the process ends.
TEST(PanicHookDeathTest, TerminateIsReportedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        test::TempDir dir;
        init_log(dir.path() / "logs");
        TestHttpServer srv([](const Request& r) {
          auto doc = json::parse(r.body);
          std::fprintf(stderr, "RECEIVED %s %s\n", doc["kind"].get<std::string>().c_str(),
                       doc["message"].get<std::string>().c_str());
          std::fflush(stderr);
          return Response::json(200, json::object());
        });
        // The worker dies while it holds the settings lock; the allowed check
        // must still answer.
        static Settings settings(json::object());
        auto config = config_for(srv);
        config.allowed = [] { return settings.reports_allowed(); };
        init_reports(config);
        auto worker = spawn_thread("asr", [] {
          settings.update([](json&) noexcept {
            auto inner = [] { throw std::length_error("too long"); };
            inner();
          });
        });
        if (worker) worker->join();
      },
      "RECEIVED panic panicked at an uncaught std::length_error:\ntoo long");
}

}  // namespace
}  // namespace auro
