/*
 * Tests for the error-report and feedback path. post_json is the HTTP layer that turns statuses,
 * oversized answers and failed connections into error texts. Reporter logs every submit, checks
 * the allowed callback, thins repeats by kind and message start, and sends without blocking the
 * caller. post_feedback posts to the feedback endpoint and reads back a ticket number. Each test
 * runs a local TestHttpServer and inspects the requests it recorded.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "report/feedback.h"
#include "report/log.h"
#include "settings/settings.h"
#include "test_support/http_server.h"
#include "test_support/temp_dir.h"

namespace auro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Request;
using test::Response;
using test::TestHttpServer;

// Endpoint names are appended to this base, as the recorded target "/auro/api/error" shows.
// TimeOut passes 200 ms to make the client give up early.
ReportApi api_of(const TestHttpServer& srv, std::chrono::milliseconds timeout = 10s) {
  return ReportApi{.base = srv.url("/auro/api"), .timeout = timeout};
}

// With no callback given, reports are still sent, as ThinningByKindAndMessageStart shows.
ReportConfig config_of(const TestHttpServer& srv, std::function<bool()> allowed = {}) {
  return ReportConfig{.install_id = "9e3779b97f4a7c15f39cc0605cedc835",
                      .version = "0.1.16",
                      .os = "Debian GNU/Linux 12 (bookworm)",
                      .allowed = std::move(allowed),
                      .api = api_of(srv)};
}

// A steady clock that only moves when the test says so.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // The lambda captures this, so the FakeClock must outlive the Reporter that holds it. Raising
  // now between submits moves the reporter's time.
  Reporter::Clock fn() {
    return [this] { return now; };
  }
};

class ReportTest : public ::testing::Test {
 protected:
  // The log must exist first, because submit writes a line and the sent document carries the log
  // tail.
  void SetUp() override { init_log(dir.path() / "logs"); }
  // The last line comes back without its line feed, which is why checks use ends_with.
  std::string last_log_line() { return log_tail(1); }
  test::TempDir dir;
};

TEST(ReportApiDefault, IsHttpsOnAPlaceholderHost) {
  ReportApi api;
  EXPECT_TRUE(api.base.starts_with("https://")) << api.base;
  EXPECT_TRUE(api.base.ends_with(".invalid/auro/api")) << api.base;
  EXPECT_EQ(api.timeout, 20s);
}

TEST(ReportKey, CutsAt160Characters) {
  std::string cyrillic;
  for (int i = 0; i < 200; ++i) cyrillic += "ж";
  std::string key = report_key("engine", cyrillic);
  // 200 two-byte letters are 400 bytes. The key keeps 160 characters, which is 320 bytes after
  // "engine:", so the cut counts characters, not bytes.
  EXPECT_EQ(key.size(), std::string("engine:").size() + 320);
  EXPECT_EQ(report_key("capture", "short"), "capture:short");
  // The kind is "ui-" plus at most 20 characters: "render-failure-in-th" is 20, giving 23
  // characters in all. The six-letter Cyrillic name passes whole.
  EXPECT_EQ(ui_report_kind("render-failure-in-the-overlay"), "ui-render-failure-in-th");
  EXPECT_EQ(ui_report_kind("ошибка"), "ui-ошибка");
}

TEST(PostJson, AnswersAndErrorTexts) {
  struct Case {
    const char* name;
    Response response;
    std::optional<json> value;
    // A trailing '*' marks a text whose rest comes from the JSON decoder, so only the prefix is
    // compared.
    std::string error;  // exact, or a prefix when it ends with '*'
  } cases[] = {
      {"200 json", Response::json(200, {{"ok", 1}}), json{{"ok", 1}}, ""},
      {"200 empty", Response::text(200, ""), std::nullopt, "error decoding response body: *"},
      {"200 not json", Response::text(200, "<html>"), std::nullopt,
       "error decoding response body: *"},
      {"413", Response::text(413, ""), std::nullopt, "сообщение слишком длинное"},
      {"429", Response::text(429, ""), std::nullopt,
       "слишком много сообщений, попробуйте через час"},
      {"500", Response::text(500, "oops"), std::nullopt, "сервер ответил 500"},
      {"404", Response::text(404, ""), std::nullopt, "сервер ответил 404"},
      {"204", Response::text(204, ""), std::nullopt, "сервер ответил 204"},
      {"201 json", Response::json(201, {{"ok", 1}}), std::nullopt, "сервер ответил 201"},
      {"302", Response::redirect(302, "/auro/api/elsewhere"), std::nullopt, "сервер ответил 302"},
      {"200 over the cap", Response::text(200, '"' + std::string(kMaxAnswerBytes, 'a') + '"'),
       std::nullopt, "ответ сервера слишком большой"},
      {"500 over the cap", Response::text(500, std::string(kMaxAnswerBytes + 1, 'a')), std::nullopt,
       "сервер ответил 500"},
  };
  // Only status 200 with a JSON body succeeds: 201 with JSON, 204 and a redirect are all errors.
  // An oversized body is reported as too large only on 200; on 500 the status text wins.
  for (const auto& c : cases) {
    // A fresh server per case makes requests() hold exactly this case's single request.
    TestHttpServer srv([&](const Request&) { return c.response; });
    auto got = post_json(api_of(srv), "error", json{{"b", 2}, {"a", "я"}});
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *c.value) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      if (c.error.ends_with('*')) {
        EXPECT_TRUE(got.error().starts_with(c.error.substr(0, c.error.size() - 1)))
            << c.name << ": " << got.error();
      } else {
        EXPECT_EQ(got.error(), c.error) << c.name;
      }
    }
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/auro/api/error");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("User-Agent"), "jvw-auro");
    EXPECT_EQ(reqs[0].body, "{\"a\":\"я\",\"b\":2}");
  }
}

TEST(PostJson, NoConnection) {
  ReportApi api;
  { TestHttpServer gone([](const Request&) { return Response{}; }); api = api_of(gone); }
  auto got = post_json(api, "feedback", json::object());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "нет связи с сервером");
}

TEST(PostJson, TimeOut) {
  TestHttpServer srv([](const Request&) {
    auto r = Response::json(200, json::object());
    r.delay = 10s;
    return r;
  });
  // A 200 ms client timeout against a 10 s server delay produces the same text as having no
  // connection.
  auto got = post_json(api_of(srv, 200ms), "error", json::object());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "нет связи с сервером");
}

TEST(PostJson, PlainHttpToARealHostIsRefused) {
  // A plain-http base that is not the local test server ends with the same no-connection text.
  auto got = post_json(ReportApi{.base = "http://auro.jvw.invalid/auro/api"}, "error", json{});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "нет связи с сервером");
}

// Thinning is keyed by kind plus the first 160 characters and lasts 600 s from the last sent
// report. Trace: sent at t0; suppressed at +10 s; sent under another kind; suppressed at
// t0+599.999 s; sent at t0+600 s; suppressed at t0+601 s. The last step would send if the window
// counted from t0, so it restarts at each send. Suppressed attempts do not restart it, or t0+600 s
// would have been blocked.
TEST_F(ReportTest, ThinningByKindAndMessageStart) {
  TestHttpServer srv([](const Request&) { return Response::json(200, json::object()); });
  FakeClock clock;
  Reporter reporter(config_of(srv), clock.fn());
  std::string long_a(160, 'x'), long_b(160, 'x');
  long_a += "tail one";
  long_b += "tail two";
  struct Step {
    std::chrono::milliseconds advance;
    const char* kind;
    std::string message;
    bool sent;
  } steps[] = {
      {0ms, "engine", "load failed", true},
      {10s, "engine", "load failed", false},       // 10 s later
      {0ms, "capture", "load failed", true},       // same message, other kind
      {589'999ms, "engine", "load failed", false},  // 599.999 s after the first
      {1ms, "engine", "load failed", true},        // 600 s after the first
      {1s, "engine", "load failed", false},
      {0ms, "translate", long_a, true},
      {5s, "translate", long_b, false},  // same first 160 characters
  };
  for (const auto& s : steps) {
    clock.now += s.advance;
    EXPECT_EQ(reporter.submit(s.kind, s.message), s.sent) << s.kind << " " << s.message;
    // Every call writes its log line, sent or not.
    EXPECT_TRUE(last_log_line().ends_with(std::string(" error [") + s.kind + "]: " + s.message))
        << last_log_line();
  }
  // Four sends are expected: engine twice, capture once, and long_a.
  EXPECT_TRUE(srv.wait_for_requests(4, 10s));
}

TEST_F(ReportTest, DocumentCarriesTheWholeMessageAndTheLogTail) {
  TestHttpServer srv([](const Request&) { return Response::json(200, json::object()); });
  Reporter reporter(config_of(srv));
  for (int i = 0; i < 40; ++i) log_line("line " + std::to_string(i));
  std::string message;
  for (int i = 0; i < 200; ++i) message += "ё";
  ASSERT_TRUE(reporter.submit("engine", message));
  ASSERT_TRUE(srv.wait_for_requests(1, 10s));
  auto req = srv.requests().at(0);
  EXPECT_EQ(req.target, "/auro/api/error");
  auto doc = json::parse(req.body);
  EXPECT_EQ(doc["install"], "9e3779b97f4a7c15f39cc0605cedc835");
  EXPECT_EQ(doc["version"], "0.1.16");
  EXPECT_EQ(doc["os"], "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(doc["kind"], "engine");
  // The message goes out whole, 200 characters, even though the thinning key cuts at 160.
  EXPECT_EQ(doc["message"], message);
  std::string details = doc["details"];
  EXPECT_TRUE(details.ends_with("error [engine]: " + message)) << details;
  EXPECT_EQ(std::count(details.begin(), details.end(), '\n'), 29);
  EXPECT_NE(details.find("line 11"), std::string::npos);
  EXPECT_EQ(details.find("line 10\n"), std::string::npos);
  // Exactly six keys: install, version, os, kind, message and details.
  EXPECT_EQ(doc.size(), 6u);
}

// Only a boolean false turns reports off. A missing key, the string "no" and 0 all still send.
TEST_F(ReportTest, SendErrorsSetting) {
  struct Case {
    json settings;
    bool sent;
  } cases[] = {
      {json{{"send_errors", false}}, false}, {json::object(), true},
      {json{{"send_errors", "no"}}, true},   {json{{"send_errors", 0}}, true},
      {json{{"send_errors", true}}, true},
  };
  for (const auto& c : cases) {
    TestHttpServer srv([](const Request&) { return Response::json(200, json::object()); });
    const Settings settings(c.settings);
    Reporter reporter(config_of(srv, [&] { return settings.reports_allowed(); }));
    EXPECT_EQ(reporter.submit("capture", "x"), c.sent) << c.settings.dump();
    EXPECT_TRUE(last_log_line().ends_with(" error [capture]: x"));
    if (c.sent) {
      EXPECT_TRUE(srv.wait_for_requests(1, 10s));
    }
  }
}

TEST_F(ReportTest, ReportFromInsideTheSettingsLockDoesNotDeadlock) {
  // A thread that fails while it holds the settings lock reports from there.
  TestHttpServer srv([](const Request&) { return Response::json(200, json::object()); });
  Settings settings(json{{"send_errors", false}});
  Reporter reporter(config_of(srv, [&] { return settings.reports_allowed(); }));
  bool sent = true;
  // The callback runs while update holds the settings lock. reports_allowed answers from the last
  // completed state, where send_errors is false, and must not block on that lock.
  settings.update([&](json& s) {
    s["send_errors"] = true;  // not complete yet: the last completed state counts
    sent = reporter.submit("panic", "inside the lock");
  });
  EXPECT_FALSE(sent);
  EXPECT_TRUE(last_log_line().ends_with(" error [panic]: inside the lock"));
  bool sent_after = false;
  // Once the update has completed, send_errors is true, and the check answers again under a read
  // lock.
  settings.read([&](const json&) { sent_after = reporter.submit("panic", "under a read"); });
  EXPECT_TRUE(sent_after);
}

// A submit refused by the allowed check does not start a thinning window, so the same report goes
// out as soon as sending is allowed.
TEST_F(ReportTest, SwitchedOffReportsDoNotCountForThinning) {
  TestHttpServer srv([](const Request&) { return Response::json(200, json::object()); });
  std::atomic<bool> allowed{false};
  Reporter reporter(config_of(srv, [&] { return allowed.load(); }));
  EXPECT_FALSE(reporter.submit("engine", "x"));
  allowed = true;
  EXPECT_TRUE(reporter.submit("engine", "x"));
}

TEST_F(ReportTest, CallerNeverWaitsForTheNetwork) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> answered_after_release{false};
  std::optional<TestHttpServer> srv;
  // The handler holds the request until release. submit already returned true before that, so the
  // flag shows the request was still open when the release came.
  srv.emplace([&](const Request&) {
    answered_after_release = released.wait_for(20s) == std::future_status::ready;
    return Response::json(200, json::object());
  });
  Reporter reporter(config_of(*srv));
  // If submit waited for the answer, it could only return after the handler
  // gave up waiting for the release below.
  EXPECT_TRUE(reporter.submit("engine", "slow server"));
  release.set_value();
  ASSERT_TRUE(srv->wait_for_requests(1, 10s));
  // Resetting the server before reading the flag makes sure the handler has finished writing it.
  srv.reset();  // joins the handler
  EXPECT_TRUE(answered_after_release.load());
}

TEST_F(ReportTest, BeforeInitOnlyTheLogLine) {
  // This check holds only while nothing in this binary has called init_reports. In that state
  // send_error_report only writes the log line.
  ASSERT_EQ(report_config(), nullptr);
  send_error_report("engine", "x");
  EXPECT_TRUE(last_log_line().ends_with(" error [engine]: x")) << last_log_line();
}

TEST(Feedback, NotReadyBeforeInit) {
  ASSERT_EQ(report_config(), nullptr);
  // Without a config argument, post_feedback uses the global one. With none set, it returns the
  // not-ready text.
  auto got = post_feedback("problem", "m", "c", std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "не готово");
}

// Only a non-negative JSON integer under "number" becomes the ticket, up to the full uint64 range.
// Strings, negatives, floats (even 42.0), null, another key or a non-object answer still succeed
// but give 0.
TEST(Feedback, TicketNumbers) {
  struct Case {
    json answer;
    std::uint64_t number;
  } cases[] = {
      {json{{"number", 42}}, 42},
      {json{{"number", "42"}}, 0},
      {json{{"number", -1}}, 0},
      {json{{"number", 4.5}}, 0},
      {json{{"number", 42.0}}, 0},
      {json{{"number", nullptr}}, 0},
      {json{{"ticket", 42}}, 0},
      {json::array({42}), 0},
      {json(42), 0},
      {json{{"number", 18446744073709551615ULL}}, 18446744073709551615ULL},
  };
  for (const auto& c : cases) {
    TestHttpServer srv([&](const Request&) {
      Response r = Response::json(200, json::object());
      // The body is replaced with the raw dump so that non-object answers, such as an array or a
      // bare number, can be served.
      r.body = c.answer.dump();
      return r;
    });
    auto got = post_feedback(config_of(srv), "idea", "m", "", std::nullopt);
    ASSERT_TRUE(got.has_value()) << c.answer.dump() << ": " << got.error();
    EXPECT_EQ(*got, c.number) << c.answer.dump();
  }
}

TEST(Feedback, DocumentAndEndpoint) {
  TestHttpServer srv([](const Request&) { return Response::json(200, {{"number", 7}}); });
  // Feedback goes out even when error reports are switched off.
  auto config = config_of(srv, [] { return false; });
  ASSERT_EQ(post_feedback(config, "problem", "Не работает", "me@example.invalid", std::nullopt), 7u);
  ASSERT_EQ(post_feedback(config, "other", "m", "", std::string("Auro 0.1.16\nLinux: x")), 7u);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/auro/api/feedback");
  // A missing report argument is sent as an empty "report" string.
  EXPECT_EQ(json::parse(reqs[0].body),
            (json{{"install", "9e3779b97f4a7c15f39cc0605cedc835"},
                  {"version", "0.1.16"},
                  {"os", "Debian GNU/Linux 12 (bookworm)"},
                  {"category", "problem"},
                  {"message", "Не работает"},
                  {"contact", "me@example.invalid"},
                  {"report", ""}}));
  EXPECT_EQ(json::parse(reqs[1].body)["report"], "Auro 0.1.16\nLinux: x");
}

TEST(Feedback, ErrorTextsPassUnchanged) {
  struct Case {
    int status;
    std::string error;
  } cases[] = {
      {413, "сообщение слишком длинное"},
      {429, "слишком много сообщений, попробуйте через час"},
      {502, "сервер ответил 502"},
  };
  for (const auto& c : cases) {
    TestHttpServer srv([&](const Request&) { return Response::text(c.status, ""); });
    auto got = post_feedback(config_of(srv), "problem", "m", "", std::nullopt);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
  // A ticket number padded past the cap is not read whole.
  TestHttpServer huge([](const Request&) {
    // A valid number inside an answer over the cap still fails as too large rather than being
    // partly read.
    return Response::json(200, {{"number", 42}, {"pad", std::string(kMaxAnswerBytes, 'a')}});
  });
  auto too_large = post_feedback(config_of(huge), "problem", "m", "", std::nullopt);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(), "ответ сервера слишком большой");
  ReportConfig offline;
  { TestHttpServer gone([](const Request&) { return Response{}; }); offline = config_of(gone); }
  auto got = post_feedback(offline, "problem", "m", "", std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "нет связи с сервером");
}

}  // namespace
}  // namespace auro
