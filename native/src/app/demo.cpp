/*
 * Plays a scripted demo of captions in the current language. For each phrase, play_demo takes a
 * new id and emits growing word prefixes as non-final captions, then the full phrase as final. It
 * sleeps between events through the injected sleep. demo runs this on a detached thread holding an
 * AppRef, so emits after the application has gone do nothing.
 */
#include "app/demo.h"

#include <nlohmann/json.hpp>

#include "util/thread.h"

namespace auro {

const std::array<std::string_view, 5>& demo_phrases(Lang lang) {
  static constexpr std::array<std::string_view, 5> kRu = {
      "Привет! Слышишь меня? Заходи в голосовой канал.",
      "Я иду на центральную линию, прикрой меня справа.",
      "Осторожно, их трое, отходим к башне.",
      "Отлично сыграли, давай ещё одну.",
      "Ставлю вард у реки, смотри на карту.",
  };
  static constexpr std::array<std::string_view, 5> kEn = {
      "Hey! Can you hear me? Join the voice channel.",
      "I am going mid, cover me on the right.",
      "Careful, there are three of them, fall back.",
      "Good game, let us play one more.",
      "Placing a ward by the river, check the map.",
  };
  return lang == Lang::En ? kEn : kRu;
}

std::vector<std::string> demo_drafts(std::string_view phrase) {
  std::vector<std::string_view> words;
  for (std::size_t start = 0;;) {
    const auto blank = phrase.find(' ', start);
    words.push_back(phrase.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  std::vector<std::string> drafts;
  std::string joined;
  // Drafts stop one word short of the phrase, which play_demo then sends as the final caption;
  // e.g. "Good game, let us play one more." gives six drafts, from "Good" to "Good game let us
  // play one", with the comma dropped. A one-word phrase gives none.
  for (std::size_t k = 1; k < words.size(); ++k) {
    if (k > 1) joined += ' ';
    joined += words[k - 1];
    std::string text;
    for (char c : joined) {
      if (c != ',' && c != '.' && c != '!' && c != '?') text += c;
    }
    drafts.push_back(std::move(text));
  }
  return drafts;
}

void play_demo(const AppRef& app, const AppSleep& sleep, const std::array<std::string_view, 5>& phrases,
               std::atomic<std::uint64_t>& ids) {
  using nlohmann::ordered_json;
  for (std::string_view phrase : phrases) {
    const std::uint64_t id = ids.fetch_add(1);
    for (const std::string& draft : demo_drafts(phrase)) {
      app.emit("caption", ordered_json{{"id", id}, {"text", draft}, {"final", false}});
      sleep(std::chrono::milliseconds(230));
    }
    app.emit("caption", ordered_json{{"id", id}, {"text", std::string(phrase)}, {"final", true}});
    sleep(std::chrono::milliseconds(1400));
  }
}

std::atomic<std::uint64_t>& demo_ids() {
  // Starts at kFirstDemoId and is shared by every demo run, so ids keep increasing across runs.
  static std::atomic<std::uint64_t> ids{kFirstDemoId};
  return ids;
}

void demo(App& app) {
  const auto& phrases = demo_phrases(current_lang(app.auro()));
  // phrases refers to one of the static arrays, so the reference stays valid after demo returns.
  spawn_thread_or_panic("", [ref = app.ref(), sleep = app.env.sleep, &phrases] {
    play_demo(ref, sleep, phrases, demo_ids());
  }).detach();
}

}  // namespace auro
