// A final caption in local mode comes back as a `translation` event: the
// caption emitter of the speech engine, the hand-over, the process-wide queue,
// the "translate" thread, the tiny model on the real ONNX Runtime 1.28.2
// library (beside sherpa-onnx's own runtime), the glossary and the clean-up.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <mutex>

#include "asr/caption.h"
#include "mt/local_translation.h"
#include "settings/settings.h"
#include "translate/queue_handoff.h"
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
  const Settings settings(json{{"translate", "local"}, {"lang", "en"}, {"translateTo", "ru"}, {"game", "all"}});
  test::RecordingEvents events;
  std::mutex reports_mutex;
  std::vector<std::string> reports;
  auto first_report = [&] {
    std::lock_guard lock(reports_mutex);
    return reports.empty() ? std::string() : reports.front();
  };
  TranslateApp app;
  app.settings = &settings;
  app.models_dir = dir.path() / "models";
  app.events = &events;
  app.processor_count = [] { return 4u; };
  app.load_translator = mt::load_translator;
  app.translate_text = mt::translate_text;
  app.report_error = [&](std::string_view kind, std::string_view message) {
    std::lock_guard lock(reports_mutex);
    reports.push_back(std::string(kind) + ": " + std::string(message));
  };

  QueueHandoff handoff(app);
  EXPECT_EQ(handoff.backend(), TranslationBackend::local);
  EXPECT_EQ(threads_named("translate"), 0);
  emit_caption(events, &handoff, Caption{7, "hello there. how are you?", true});
  ASSERT_TRUE(events.wait_for(2)) << first_report();
  // The runtime's own pool threads inherit the worker's name; what matters is
  // that later jobs start no thread of their own.
  const int after_first = threads_named("translate");
  EXPECT_GE(after_first, 1);
  emit_caption(events, &handoff, Caption{8, "Привет, как дела?", true});
  ASSERT_TRUE(events.wait_for(4)) << first_report();

  std::vector<std::string> translations;
  for (std::size_t i = 0; i < events.events().size(); ++i) {
    if (events.events()[i].first == "translation") translations.push_back(events.wire()[i]);
  }
  ASSERT_EQ(translations.size(), 2u);
  EXPECT_EQ(translations[0],
            R"({"id":7,"lang":"en","original":"hello there. how are you?","text":"Hello there. How are you?",)"
            R"("translated":true})");
  EXPECT_NE(translations[1].find(R"("text":"Привет, как дела?")"), std::string::npos) << translations[1];
  EXPECT_EQ(first_report(), "");
  EXPECT_EQ(threads_named("translate"), after_first);
}

}  // namespace
}  // namespace auro::translate
