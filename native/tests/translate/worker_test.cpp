/*
 * Tests the translation worker that spawn_translate_worker starts and offer_job feeds. The Worker
 * fixture wires a TranslateApp to a settings object, a recording event sink, a log in a temp
 * folder, and fake load_translator and translate_text functions. The fakes count loads, record
 * every call, and fail or return empty text for chosen inputs. Each test sets the settings, starts
 * the worker, offers jobs, waits for `translation` events, and then checks payloads, recorded
 * calls, error reports and log lines. Stand-alone tests cover thread_count_for,
 * translation_payload, and an offer to a queue whose receiver is gone.
 */
#include "translate/translation_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "report/log.h"
#include "settings/settings.h"
#include "test_support/http_server.h"
#include "translate/translate_queue.h"
#include "translate_fakes.h"

namespace auro::translate {
namespace {

using nlohmann::json;

// The table fits half the processors clamped to 2..6: 5 gives 2, 7 gives 3, 16 gives 6. An unknown
// count of 0 gives 4.
TEST(ThreadCount, PerProcessorCount) {
  const std::vector<std::pair<unsigned, unsigned>> cases = {
      {0, 4}, {1, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {9, 4}, {10, 5}, {11, 5}, {12, 6}, {16, 6}, {128, 6}};
  for (auto [processors, threads] : cases) EXPECT_EQ(thread_count_for(processors), threads) << processors;
}

// Only id, lang, original, text and translated are kept. A wrongly typed lang or translated falls
// back to "" and false. Unless the result is an object whose text is a non-empty string, there is
// no payload.
TEST(Payload, Table) {
  struct Case {
    json result;
    std::optional<json> payload;
  };
  const std::vector<Case> cases = {
      {{{"text", "hi"}}, json{{"id", 7}, {"lang", ""}, {"original", ""}, {"text", "hi"}, {"translated", false}}},
      {{{"text", "hi"}, {"lang", "ru"}, {"original", "привет"}, {"translated", true}, {"extra", 1}},
       json{{"id", 7}, {"lang", "ru"}, {"original", "привет"}, {"text", "hi"}, {"translated", true}}},
      {{{"text", "hi"}, {"translated", "yes"}, {"lang", 5}},
       json{{"id", 7}, {"lang", ""}, {"original", ""}, {"text", "hi"}, {"translated", false}}},
      {{{"text", ""}}, std::nullopt},
      {{{"text", 5}}, std::nullopt},
      {json::array({1}), std::nullopt},
      {json::object(), std::nullopt},
      {json("text"), std::nullopt},
  };
  for (const Case& c : cases) {
    auto p = translation_payload(7, c.result);
    ASSERT_EQ(p.has_value(), c.payload.has_value()) << c.result.dump();
    if (p) {
      EXPECT_EQ(json(*p), *c.payload) << c.result.dump();
    }
  }
  // The serialized keys come out in alphabetical order, not in the order they were given.
  auto p = translation_payload(7, {{"translated", true}, {"text", "x"}, {"original", "o"}, {"lang", "en"}});
  EXPECT_EQ(p->dump(), R"({"id":7,"lang":"en","original":"o","text":"x","translated":true})");
}

mt::Tokenizer tiny_tokenizer() {
  auto t = mt::Tokenizer::from_file(std::string(AURO_MT_FIXTURES) + "/tokenizer.json");
  if (!t) throw std::runtime_error(t.error());
  return std::move(*t);
}

// Reads auro.log and drops everything up to the second space. A line with fewer than two spaces is
// kept whole, because the second find then gives npos.
std::vector<std::string> log_lines(const std::filesystem::path& folder) {
  std::ifstream in(folder / "auro.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Drop the "d<day> HH:MM:SSZ " prefix.
    auto space = line.find(' ', line.find(' ') + 1);
    lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return lines;
}

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    init_log(dir.path() / "logs");
    app.settings = &settings;
    app.models_dir = dir.path() / "models";
    app.events = &events;
    // With eight processors, thread_count_for gives the 4 threads that the first test expects.
    app.processor_count = [] { return 8u; };
    // Checks the model and runtime paths it is given, fails while fail_loads is above zero, and
    // otherwise returns a translator built on the fixture tokenizer.
    app.load_translator = [this](const std::filesystem::path& model_dir, const std::filesystem::path& runtime,
                                 unsigned threads) -> Result<mt::LocalTranslator> {
      ++loads;
      load_threads = threads;
      EXPECT_EQ(model_dir, dir.path() / "models" / "auro-nllb-600m-int8");
      EXPECT_EQ(runtime.filename(), "onnxruntime-1.28.2-linux-x64.so");
      if (fail_loads > 0) {
        --fail_loads;
        return fail("не открылась модель encoder_model.onnx: broken");
      }
      return mt::LocalTranslator{{}, {}, tiny_tokenizer(), {"past_key_values.0"}, {"present.0"}};
    };
    // Runs on the worker thread, so calls go under calls_mutex. "empty" gives an empty string,
    // "boom" an error, and anything else comes back in brackets.
    app.translate_text = [this](const mt::LocalTranslator&, std::string_view text, std::string_view source,
                                std::string_view target, std::string_view game) -> Result<std::string> {
      std::lock_guard lock(calls_mutex);
      calls.push_back({std::string(text), std::string(source), std::string(target), std::string(game)});
      if (text == "empty") return std::string();
      if (text == "boom") return fail("пустые логиты");
      return "[" + std::string(text) + "]";
    };
    app.report_error = [this](std::string_view kind, std::string_view message) {
      std::lock_guard lock(calls_mutex);
      reports.push_back(std::string(kind) + ": " + std::string(message));
    };
    app.install_id = [] { return std::string("0123456789abcdef0123456789abcdef"); };
  }

  // Replaces the whole settings object, not single keys.
  void set(json value) {
    settings.update([&](json& s) { s = std::move(value); });
  }

  QueueSender<PhraseJob> start() {
    auto sender = spawn_translate_worker(app);
    if (!sender) throw std::runtime_error(sender.error());
    return std::move(*sender);
  }

  auro::test::TempDir dir;
  Settings settings{json::object()};
  test::RecordingEvents events;
  TranslateApp app;
  std::atomic<int> loads{0};
  std::atomic<unsigned> load_threads{0};
  // The number of loads that fail before one succeeds.
  int fail_loads = 0;
  std::mutex calls_mutex;
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> reports;
};

// The payload's lang is the settings lang and its text is the fake's bracketed output. The
// translator gets eng_Latn and rus_Cyrl codes plus the game. The log holds exactly the load line
// and the first progress line.
TEST_F(Worker, FirstLocalJobLoadsTheModelWithFourThreadsOnEightProcessors) {
  test::install_translation_model(dir.path() / "models");
  set({{"translate", "local"}, {"lang", "en"}, {"translateTo", "ru"}, {"game", "moba"}});
  auto queue = start();
  offer_job(queue, TextJob{41, "hello there "});
  ASSERT_TRUE(events.wait_for(1));
  auto [name, payload] = events.events()[0];
  EXPECT_EQ(name, "translation");
  EXPECT_EQ(payload, (json{{"id", 41}, {"lang", "en"}, {"original", "hello there "}, {"text", "[hello there ]"},
                           {"translated", true}}));
  EXPECT_EQ(load_threads, 4u);
  {
    std::lock_guard lock(calls_mutex);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"hello there ", "eng_Latn", "rus_Cyrl", "moba"}));
  }
  auto lines = log_lines(dir.path() / "logs");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(local translation model loaded in \d+ ms, 4 threads)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(translated phrases: 1, last took \d+ ms)"))) << lines[1];
}

TEST_F(Worker, TargetOtherThanEnglishTranslatesIntoRussian) {
  test::install_translation_model(dir.path() / "models");
  set({{"translate", "local"}, {"lang", "en"}, {"translateTo", "de"}});
  auto queue = start();
  offer_job(queue, TextJob{1, "x"});
  ASSERT_TRUE(events.wait_for(1));
  std::lock_guard lock(calls_mutex);
  EXPECT_EQ(calls[0][2], "rus_Cyrl");
}

// The first job's load fails: it is reported and the job ends with no event. The second job loads
// again and succeeds. The load log line is written only for the load that worked.
TEST_F(Worker, FailedLoadIsReportedAndTriedAgainWithTheNextJob) {
  test::install_translation_model(dir.path() / "models");
  set({{"translate", "local"}, {"lang", "ru"}, {"translateTo", "en"}});
  fail_loads = 1;
  auto queue = start();
  offer_job(queue, TextJob{1, "первая"});
  offer_job(queue, TextJob{2, "вторая"});
  ASSERT_TRUE(events.wait_for(1));
  auto got = events.events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second["id"], 2);
  EXPECT_EQ(got[0].second["lang"], "ru");
  EXPECT_EQ(loads, 2);
  std::lock_guard lock(calls_mutex);
  EXPECT_EQ(reports, (std::vector<std::string>{"translate: не открылась модель encoder_model.onnx: broken"}));
  int load_lines = 0;
  for (const auto& l : log_lines(dir.path() / "logs")) load_lines += l.starts_with("local translation model loaded");
  EXPECT_EQ(load_lines, 1);
}

// An empty result and an AudioJob in local mode produce no event and no report, and the progress
// count includes only the phrase that was emitted.
TEST_F(Worker, UnusableResultsAndWrongKindsLeaveNoTrace) {
  test::install_translation_model(dir.path() / "models");
  set({{"translate", "local"}, {"lang", "en"}});
  auto queue = start();
  offer_job(queue, TextJob{1, "empty"});
  offer_job(queue, AudioJob{2, {0.1f}});
  offer_job(queue, TextJob{3, "last"});
  ASSERT_TRUE(events.wait_for(1));
  auto got = events.events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second["id"], 3);
  std::lock_guard lock(calls_mutex);
  EXPECT_TRUE(reports.empty());
  auto lines = log_lines(dir.path() / "logs");
  EXPECT_TRUE(lines.back().starts_with("translated phrases: 1,")) << lines.back();
}

// A failed translation is reported, but the model is not loaded again for the next job.
TEST_F(Worker, TranslationErrorIsReportedAndTheModelStays) {
  test::install_translation_model(dir.path() / "models");
  set({{"translate", "local"}, {"lang", "en"}});
  auto queue = start();
  offer_job(queue, TextJob{1, "boom"});
  offer_job(queue, TextJob{2, "ok"});
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(loads, 1);
  std::lock_guard lock(calls_mutex);
  EXPECT_EQ(reports, (std::vector<std::string>{"translate: пустые логиты"}));
}

// Waiting for i - 1 events before offering job i keeps the queue short. Progress lines appear for
// phrase 1 and phrase 20, not for 21.
TEST_F(Worker, ProgressLineForTheFirstAndEveryTwentiethTranslation) {
  test::install_translation_model(dir.path() / "models");
  set({{"translate", "local"}, {"lang", "en"}});
  app.translate_text = [](const mt::LocalTranslator&, std::string_view text, std::string_view, std::string_view,
                          std::string_view) -> Result<std::string> { return std::string(text); };
  auto queue = start();
  for (int i = 1; i <= 21; ++i) {
    ASSERT_TRUE(events.wait_for(static_cast<std::size_t>(i - 1)));  // keep the queue below its bound
    offer_job(queue, TextJob{static_cast<std::uint64_t>(i), "t" + std::to_string(i)});
  }
  ASSERT_TRUE(events.wait_for(21));
  std::vector<std::string> progress;
  for (const auto& l : log_lines(dir.path() / "logs")) {
    if (l.starts_with("translated phrases: ")) progress.push_back(l.substr(0, l.find(',')));
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"translated phrases: 1", "translated phrases: 20"}));
}

TEST_F(Worker, ServerJobsGoToTheServer) {
  // The fake answers by body size: 46 bytes is one sample, 48 is two, and anything else gets 503.
  // Job 1 gets the 503 report, job 2's array is dropped without a report, the TextJob never
  // reaches the server, and job 4's payload falls back to an empty lang and original with
  // translated false.
  auro::test::TestHttpServer server([](const auro::test::Request& r) {
    if (r.body.size() == 46) return auro::test::Response::json(200, {{"text", "from server"}});
    if (r.body.size() == 48) return auro::test::Response::json(200, json::array({1}));
    return auro::test::Response::text(503, "down");
  });
  app.endpoint = server.url("/auro/api/translate");
  set({{"translate", "cloud"}, {"translateTo", "en"}, {"game", "moba"}});
  auto queue = start();
  offer_job(queue, AudioJob{1, {0.1f, 0.2f, 0.3f}});   // 503
  offer_job(queue, AudioJob{2, {0.1f, 0.2f}});         // array: dropped
  ASSERT_TRUE(server.wait_for_requests(2, std::chrono::seconds(30)));
  offer_job(queue, TextJob{3, "wrong kind"});          // dropped
  offer_job(queue, AudioJob{4, {0.5f}});               // answer
  ASSERT_TRUE(events.wait_for(1));
  auto got = events.events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second,
            (json{{"id", 4}, {"lang", ""}, {"original", ""}, {"text", "from server"}, {"translated", false}}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query(), "target=en&game=moba&install=0123456789abcdef0123456789abcdef");
  std::lock_guard lock(calls_mutex);
  EXPECT_EQ(reports, (std::vector<std::string>{"translate: перевод: сервер ответил 503"}));
  // The install id goes out in the query but must never show up in the log.
  for (const auto& l : log_lines(dir.path() / "logs")) {
    EXPECT_EQ(l.find("0123456789abcdef0123456789abcdef"), std::string::npos) << l;
  }
}

// The first job blocks inside translate_text until release is set, so the four later offers wait
// in the queue. The last of them is dropped and logged, and jobs 1 to 4 come out in order once the
// block is released.
TEST_F(Worker, FourthWaitingJobIsDroppedWithItsLogLine) {
  test::install_translation_model(dir.path() / "models");
  set({{"translate", "local"}, {"lang", "en"}});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<bool> first{true};
  app.translate_text = [&](const mt::LocalTranslator&, std::string_view text, std::string_view, std::string_view,
                           std::string_view) -> Result<std::string> {
    if (first.exchange(false)) {
      started.set_value();
      released.wait();
    }
    return std::string(text);
  };
  auto queue = start();
  offer_job(queue, TextJob{1, "busy"});
  started.get_future().wait();
  for (std::uint64_t id = 2; id <= 5; ++id) offer_job(queue, TextJob{id, "t"});
  auto lines = log_lines(dir.path() / "logs");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "translation queue full, phrase skipped");
  release.set_value();
  ASSERT_TRUE(events.wait_for(4));
  std::vector<std::uint64_t> ids;
  for (const auto& [n, p] : events.events()) ids.push_back(p["id"]);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

// Once the receiver is destroyed, an offer is dropped without writing to the log, so no log file
// is created.
TEST(Queue, OfferAfterTheWorkerEndedIsDroppedSilently) {
  auro::test::TempDir dir;
  init_log(dir.path());
  auto [sender, receiver] = bounded_queue<PhraseJob>(kQueueCapacity);
  { auto gone = std::move(receiver); }
  offer_job(sender, TextJob{1, "x"});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "auro.log"));
}

}  // namespace
}  // namespace auro::translate
