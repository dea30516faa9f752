/*
 * Builds the diagnostics report. It reads the language, listening and waiting state from Auro,
 * lists output devices and audio programs through the listing backend, and appends the log tail.
 * Optional DiagSources callbacks count as not ready, or as zero phrases, when they are unset.
 */
#include "app/diag.h"

#include "audio/device_list.h"
#include "report/log.h"

namespace auro {
namespace {

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  // The separator goes only between parts, so {"a","b"} gives "a; b" and an empty list gives an
  // empty string.
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

}  // namespace

std::string program_entry(const SourceEntry& e) {
  return e.name + " [" + e.exe + (e.playing ? ", playing" : "") + "]";
}

std::string diag_report(ListeningApp& app, const DiagSources& src) {
  Auro& auro = app.auro;
  const Lang lang = current_lang(auro);
  const auto listening = auro.listening.get();
  // Only the waited-for name is copied out inside the lock, so no reference into the guarded value
  // outlives it.
  const auto waiting = auro.waiting.with([](const std::optional<Waiting>& w) {
    return w ? std::optional<std::string>(w->name) : std::nullopt;
  });
  const auto devices = join(enumerate_device_lines(app.env.list_backend), "; ");
  std::vector<std::string> programs;
  for (const auto& e : list_sources(app.env.list_backend, *app.env.processes))
    programs.push_back(program_entry(e));
  // An unset models_ready is not called and counts as not ready.
  const bool ready = src.models_ready && src.models_ready(lang);
  const bool loaded = auro.engine_ready.load();
  const std::string listen_text = listening ? listening->dump() : "no";
  const std::uint64_t phrases = src.phrases ? src.phrases() : 0;

  std::string out;
  out += "Auro " + src.version + "\n";
  out += "Linux: " + src.os_name + "\n";
  out += std::string("Language: ") + std::string(lang_name(lang)) +
         ", model ready: " + (ready ? "true" : "false") +
         ", engine loaded: " + (loaded ? "true" : "false") + "\n";
  out += "Listening: " + listen_text + "\n";
  out += "Waiting for: " + waiting.value_or("-") + "\n";
  out += "Phrases recognized this run: " + std::to_string(phrases) + "\n";
  out += "Output devices: " + devices + "\n";
  out += "Programs with audio: " + join(programs, "; ") + "\n";
  out += "\n";
  out += "--- log ---\n";
  out += log_tail(150);
  return out;
}

}  // namespace auro
