/*
 * Builds progress callbacks that forward each report as a JSON event under a fixed name, and
 * swallow any exception from the sink.
 */
#include "models/download_progress.h"

namespace auro {
namespace {

ProgressCallback emit_as(EventSink& events, std::string_view event) {
  // Captures the sink by reference and the name as a view of a literal, so the sink must outlive
  // the callback.
  return [&events, event](DownloadProgress progress) {
    try {
      events.emit(event, progress.to_json());
    } catch (...) {
      // A failed emit never reaches the download.
    }
  };
}

}  // namespace

nlohmann::ordered_json DownloadProgress::to_json() const {
  nlohmann::ordered_json j;
  j["stage"] = stage;
  j["done"] = done;
  j["total"] = total;
  j["message"] = message;
  return j;
}

ProgressCallback emit_models_progress(EventSink& events) { return emit_as(events, "models"); }

ProgressCallback emit_translation_progress(EventSink& events) {
  return emit_as(events, "translation-model");
}

ProgressCallback ignore_progress() {
  return [](DownloadProgress) {};
}

}  // namespace auro
