#include "asr/caption.h"

#include <atomic>
#include <charconv>

#include "asr/recognizer.h"
#include "report/log.h"
#include "util/utf8.h"

namespace auro {
namespace {

std::atomic<std::uint64_t> g_phrase_count{0};

constexpr std::uint64_t kPhraseLogEvery = 20;

// The level is a 32-bit value; written through its shortest decimal form it
// reads "0.3" on the page rather than the double nearest to the float.
double shortest(float v) {
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  double out = v;
  std::from_chars(buf, end, out);
  return out;
}

}  // namespace

nlohmann::ordered_json caption_json(const Caption& caption) {
  return nlohmann::ordered_json{{"id", caption.id}, {"text", caption.text}, {"final", caption.final}};
}

void emit_caption(EventSink& events, PhraseHandoff* translation, const Caption& caption) {
  if (caption.final && !caption.text.empty()) {
    const std::uint64_t count = g_phrase_count.fetch_add(1) + 1;
    if (count == 1 || count % kPhraseLogEvery == 0) {
      log_line("recognized phrases: " + std::to_string(count));
    }
    if (translation != nullptr && translation->backend() == TranslationBackend::local &&
        !utf8::trim_unicode_space(caption.text).empty()) {
      translation->enqueue(PhraseText{caption.id, caption.text});
    }
  }
  events.emit("caption", caption_json(caption));
}

void emit_level(EventSink& events, float level) { events.emit("level", nlohmann::json(shortest(level))); }

std::uint64_t recognized_phrase_count() { return g_phrase_count.load(); }

}  // namespace auro
