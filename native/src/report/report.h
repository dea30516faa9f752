// Error reports to the maker's server, and the panic hook that turns every
// panic into one. send_error_report always writes the log line; the report
// itself goes out only after init_reports, when the user allows it, and at
// most once per kind and message start every 600 s, on a thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace auro {

// The report API: POST <base>/<endpoint> with a JSON body. The base is a build
// setting (HTTPS, path "/auro/api"); tests point it at a loopback server.
struct ReportApi {
  std::string base = default_report_api_base();
  // The whole exchange: connect, send and read the answer.
  std::chrono::milliseconds timeout{20'000};

  static std::string default_report_api_base();
};

struct ReportConfig {
  std::string install_id;
  std::string version;
  std::string os;  // the system's long name; empty when unknown
  // Whether reports may be sent now; an empty function means yes. Called on
  // the reporting thread, possibly while that thread is failing.
  std::function<bool()> allowed;
  ReportApi api;
};

// Texts of post_json's failures.
inline constexpr std::string_view kNoConnection = "нет связи с сервером";
inline constexpr std::string_view kTooLong = "сообщение слишком длинное";
inline constexpr std::string_view kTooMany = "слишком много сообщений, попробуйте через час";
inline constexpr std::string_view kServerAnswered = "сервер ответил ";
inline constexpr std::string_view kAnswerTooLarge = "ответ сервера слишком большой";

// The largest answer read; a longer one stops the transfer rather than
// filling memory (the real answers are a few bytes of JSON).
inline constexpr std::size_t kMaxAnswerBytes = 1u << 20;

// POSTs `body` as compact JSON to api.base + "/" + endpoint and returns the
// JSON answer of a 200, or the error text. An answer over kMaxAnswerBytes is
// not read further. Blocking; run it off the event loop.
Result<nlohmann::json> post_json(const ReportApi& api, std::string_view endpoint,
                                 const nlohmann::json& body);

// "ui-" and the first 20 characters of the page's kind.
std::string ui_report_kind(std::string_view page_kind);

// The thinning key: kind, ':', and the first 160 characters of the message.
std::string report_key(std::string_view kind, std::string_view message);

// One configuration's reports: the thinning table and the sending. The
// process-wide functions below use the one made by init_reports; tests make
// their own with an injected clock.
//
// Thread-safety: submit may be called from any thread.
class Reporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kQuiet{600};

  explicit Reporter(ReportConfig config, Clock clock = std::chrono::steady_clock::now);

  enum class Delivery {
    Detached,  // a detached thread uploads; the caller goes on at once
    Wait,      // the caller waits for the upload (a dying process)
  };

  // Logs "error [kind]: message", then sends the report unless reports are
  // not allowed or the same key went out less than 600 s ago. True when an
  // upload was started (or, with Wait, made).
  bool submit(std::string_view kind, std::string_view message,
              Delivery delivery = Delivery::Detached);

  // The uploaded document, with the last 30 log lines as they are now.
  nlohmann::json document(std::string_view kind, std::string_view message) const;

  const ReportConfig& config() const { return config_; }

 private:
  ReportConfig config_;
  Clock clock_;
  std::mutex sent_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> sent_;
};

// Stores the process's configuration (only the first call counts) and
// installs the panic hook: every panic, on any thread, is reported as kind
// "panic" and then handed to the handler that was installed before; a
// std::terminate reports (waiting for the upload) before the process ends.
void init_reports(ReportConfig config);

// The configuration stored by init_reports; null before it.
const ReportConfig* report_config();

// The error report of any subsystem. Never fails, never waits for the
// network; callable from any thread, but not while holding the settings lock.
void send_error_report(std::string_view kind, std::string_view message);

}  // namespace auro
