/*
 * Assembles the production TranslateApp from the caller's settings, models folder and event sink,
 * keeping the settings and sink by pointer, and fills the replaceable pieces with the real loader,
 * translator, error report and lookups.
 */
#include "translate/translate_app.h"

#include <thread>
#include <utility>

#include "mt/local_translation.h"
#include "report/report.h"
#include "translate/server_request.h"

namespace auro::translate {

TranslateApp default_translate_app(const Settings& settings, std::filesystem::path models_dir,
                                  EventSink& events) {
  TranslateApp app;
  app.settings = &settings;
  app.models_dir = std::move(models_dir);
  app.events = &events;
  app.endpoint = default_translate_endpoint();
  app.processor_count = [] { return std::thread::hardware_concurrency(); };
  app.load_translator = mt::load_translator;
  app.translate_text = mt::translate_text;
  app.report_error = [](std::string_view kind, std::string_view message) { send_error_report(kind, message); };
  // Read at each call, so an id set after this handle is built is still used; no configuration
  // gives an empty id.
  app.install_id = [] {
    const ReportConfig* config = report_config();
    return config != nullptr ? config->install_id : std::string();
  };
  return app;
}

}  // namespace auro::translate
