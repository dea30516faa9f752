// What the translation module needs of the application: the settings and
// the models folder, where events go, the server's address, and the pieces
// that tests replace.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "mt/local_translator.h"
#include "util/result.h"

namespace auro {
class EventSink;
class Settings;
}  // namespace auro

namespace auro::translate {

using LoadTranslator = std::function<Result<mt::LocalTranslator>(
    const std::filesystem::path& model_dir, const std::filesystem::path& runtime_dll, unsigned threads)>;
using TranslateText = std::function<Result<std::string>(const mt::LocalTranslator& model, std::string_view text,
                                                        std::string_view source_code,
                                                        std::string_view target_code, std::string_view game)>;

// The application handle of the translation module. Copied into the worker
// thread; `settings` and `events` must outlive the process's worker (they
// live for the whole run). A null `settings` gives no direction, so every job
// is dropped.
struct TranslateApp {
  const Settings* settings = nullptr;
  // Where the local translation model is looked for.
  std::filesystem::path models_dir;
  EventSink* events = nullptr;
  // The translation API address ("/auro/api/translate" on the maker's server).
  std::string endpoint;
  // Logical processors as the system reports them (0 when unknown).
  std::function<unsigned()> processor_count;
  LoadTranslator load_translator;
  TranslateText translate_text;
  // The error report (kind, message): logs, and sends when allowed.
  std::function<void(std::string_view kind, std::string_view message)> report_error;
  // The installation id of the report configuration; empty before it is set.
  std::function<std::string()> install_id;
};

// The production handle: the build's endpoint, the system's processor count,
// the real model loading and translation, send_error_report and ReportConfig.
TranslateApp default_translate_app(const Settings& settings, std::filesystem::path models_dir,
                                  EventSink& events);

}  // namespace auro::translate
