// A final caption's text in local mode comes back as a `translation` event:
// the process-wide queue, the "translate" thread, the tiny model on the real
// ONNX Runtime 1.28.2 library, the glossary and the clean-up.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <mutex>

#include "app/state.h"
#include "mt/local_translation.h"
#include "translate/translate_queue.h"
#include "translate_fakes.h"

namespace auro::translate {
namespace {

using nlohmann::json;

int threads_named(const std::string& name) {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string value;
    std::getline(comm, value);
    count += value == name;
  }
  ::closedir(dir);
  return count;
}

TEST(EndToEnd, FinalCaptionInLocalModeBecomesATranslationEvent) {
  auro::test::TempDir dir;
  test::install_translation_model(dir.path() / "models");
  Auro auro(dir.path() / "settings.json", dir.path() / "models",
            json{{"translate", "local"}, {"lang", "en"}, {"translateTo", "ru"}, {"game", "all"}});
  test::RecordingEvents events;
  std::mutex reports_mutex;
  std::vector<std::string> reports;
  auto first_report = [&] {
    std::lock_guard lock(reports_mutex);
    return reports.empty() ? std::string() : reports.front();
  };
  TranslateApp app;
  app.auro = &auro;
  app.events = &events;
  app.processor_count = [] { return 4u; };
  app.load_translator = mt::load_translator;
  app.translate_text = mt::translate_text;
  app.report_error = [&](std::string_view kind, std::string_view message) {
    std::lock_guard lock(reports_mutex);
    reports.push_back(std::string(kind) + ": " + std::string(message));
  };

  EXPECT_EQ(threads_named("translate"), 0);
  enqueue_translation(app, TextJob{7, "hello there. how are you?"});
  ASSERT_TRUE(events.wait_for(1)) << first_report();
  // The runtime's own pool threads inherit the worker's name; what matters is
  // that later jobs start no thread of their own.
  const int after_first = threads_named("translate");
  EXPECT_GE(after_first, 1);
  enqueue_translation(app, TextJob{8, "Привет, как дела?"});
  ASSERT_TRUE(events.wait_for(2)) << first_report();

  auto got = events.events();
  EXPECT_EQ(got[0].first, "translation");
  EXPECT_EQ(events.wire()[0],
            R"({"id":7,"lang":"en","original":"hello there. how are you?","text":"Hello there. How are you?",)"
            R"("translated":true})");
  EXPECT_EQ(got[1].second["text"], "Привет, как дела?");
  EXPECT_EQ(first_report(), "");
  EXPECT_EQ(threads_named("translate"), after_first);
}

}  // namespace
}  // namespace auro::translate
