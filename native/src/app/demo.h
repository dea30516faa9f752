// Demo captions: five sample phrases played through the same `caption`
// events the speech engine sends, each growing word by word as drafts and
// then standing as a final caption, so the user can see how captions look
// without audio or a speech model.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "settings/lang.h"

namespace auro {

// Demo ids start far above the engine's, which count from 1 in every run.
inline constexpr std::uint64_t kFirstDemoId = std::uint64_t{1} << 40;

// The five phrases of a language, in playing order.
const std::array<std::string_view, 5>& demo_phrases(Lang lang);

// The drafts of a phrase: the first 1 .. n-1 words (split at every blank),
// joined by one blank, with every ",", ".", "!" and "?" removed.
std::vector<std::string> demo_drafts(std::string_view phrase);

// Plays `phrases` through `app`: for each, an id from `ids` (fetch-and-add),
// the drafts 230 ms apart, the final phrase, then 1.4 s. Blocks for the whole
// demo; events go nowhere once the application has gone.
void play_demo(const AppRef& app, const AppSleep& sleep, const std::array<std::string_view, 5>& phrases,
               std::atomic<std::uint64_t>& ids);

// The process's demo id counter, starting at kFirstDemoId.
std::atomic<std::uint64_t>& demo_ids();

// The `demo` command: picks the current language's phrases and plays them on
// a detached thread; returns at once. A thread that cannot be started panics
// with "failed to spawn thread".
void demo(App& app);

}  // namespace auro
