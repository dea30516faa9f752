/*
 * Holds the process-wide Reporter made once by init_reports, and the HTTP posting shared by error
 * reports and feedback. send_error_report and the panic hook both go through Reporter::submit,
 * which logs, asks permission, thins by key in a time-stamped table, then uploads on the calling
 * thread or on a detached one. The reporter pointer is atomic, so any thread may read it without a
 * lock.
 */
#include "report/report.h"

#include <atomic>
#include <utility>

#include "report/log.h"
#include "util/http.h"
#include "util/thread.h"
#include "util/utf8.h"

#ifndef AURO_REPORT_API_BASE
#error "AURO_REPORT_API_BASE must be set by the build"
#endif

namespace auro {
namespace {

std::atomic<Reporter*> g_reporter{nullptr};
std::once_flag g_init_once;

void upload(const ReportApi& api, const nlohmann::json& document) {
  (void)post_json(api, "error", document);
}

}  // namespace

std::string ReportApi::default_report_api_base() { return AURO_REPORT_API_BASE; }

Result<nlohmann::json> post_json(const ReportApi& api, std::string_view endpoint,
                                 const nlohmann::json& body) {
  auto client = HttpClient::create({.timeout = api.timeout, .max_body_bytes = kMaxAnswerBytes});
  if (!client) return fail(client.error());
  // The replace handler turns invalid UTF-8 in a message into U+FFFD instead of throwing, so a
  // report with damaged text still goes out.
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto response = client->post(join_url(api.base, endpoint), text,
                               {{"Content-Type", "application/json"}});
  // Any failure of the request itself, a time-out included, maps to the one kNoConnection text.
  if (!response) return fail(std::string(kNoConnection));
  switch (response->status) {
    case 200:
      // A 200 whose body was stopped at kMaxAnswerBytes is not parsed.
      if (response->too_large) return fail(std::string(kAnswerTooLarge));
      return json_body(*response);
    case 413:
      return fail(std::string(kTooLong));
    case 429:
      return fail(std::string(kTooMany));
    default:
      // For example a 500 gives kServerAnswered followed by "500".
      return fail(std::string(kServerAnswered) + std::to_string(response->status));
  }
}

std::string ui_report_kind(std::string_view page_kind) {
  return "ui-" + std::string(utf8::prefix(page_kind, 20));
}

std::string report_key(std::string_view kind, std::string_view message) {
  std::string key(kind);
  key += ':';
  key += utf8::prefix(message, 160);
  return key;
}

Reporter::Reporter(ReportConfig config, Clock clock)
    : config_(std::move(config)), clock_(std::move(clock)) {}

nlohmann::json Reporter::document(std::string_view kind, std::string_view message) const {
  return nlohmann::json{
      {"install", config_.install_id},
      {"version", config_.version},
      {"os", config_.os},
      {"kind", kind},
      {"message", message},
      {"details", log_tail(30)},
  };
}

bool Reporter::submit(std::string_view kind, std::string_view message, Delivery delivery) {
  std::string line = "error [";
  line += kind;
  line += "]: ";
  line += message;
  log_line(line);

  // Permission is asked only after the log line, so a report that may not be sent still leaves its
  // trace in the log.
  if (config_.allowed && !config_.allowed()) return false;

  std::string key = report_key(kind, message);
  {
    std::lock_guard lock(sent_mutex_);
    auto now = clock_();
    auto it = sent_.find(key);
    // Example: a key sent at t=0 is refused at t=599 s and sent again at t=600 s, which restarts
    // its quiet time. The entry is written under the lock before uploading, so two threads
    // submitting the same key at once send it only once.
    if (it != sent_.end() &&
        std::chrono::duration_cast<std::chrono::seconds>(now - it->second) < kQuiet) {
      return false;
    }
    sent_[key] = now;
  }

  nlohmann::json doc = document(kind, message);
  if (delivery == Delivery::Wait) {
    upload(config_.api, doc);
    return true;
  }
  // The API and the document are captured by value because the detached thread can outlive the
  // caller's arguments.
  auto thread = spawn_thread("", [api = config_.api, doc = std::move(doc)] { upload(api, doc); });
  if (!thread) return false;
  thread->detach();
  return true;
}

void init_reports(ReportConfig config) {
  std::call_once(g_init_once, [&] {
    // Never freed: send threads and the terminate path may use it until the
    // process is gone.
    auto* reporter = new Reporter(std::move(config));
    g_reporter.store(reporter);
    // Reads the handler in place by swapping in null, then installs one that reports first and
    // chains to it; a fatal panic waits for the upload because the process is about to end.
    PanicHandler previous = set_panic_handler(nullptr);
    set_panic_handler([reporter, previous](const std::string& description) {
      reporter->submit("panic", description,
                       panic_is_fatal() ? Reporter::Delivery::Wait : Reporter::Delivery::Detached);
      if (previous) previous(description);
    });
    install_terminate_handler();
  });
}

const ReportConfig* report_config() {
  Reporter* reporter = g_reporter.load();
  return reporter ? &reporter->config() : nullptr;
}

void send_error_report(std::string_view kind, std::string_view message) {
  Reporter* reporter = g_reporter.load();
  if (!reporter) {
    std::string line = "error [";
    line += kind;
    line += "]: ";
    line += message;
    log_line(line);
    return;
  }
  reporter->submit(kind, message);
}

}  // namespace auro
