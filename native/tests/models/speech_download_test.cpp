/*
 * Checks the speech model job run by run_model_download, which fetches the detector file, then the
 * speech archive for the language, then the sound tagger archive. All three come from routes on
 * the fixture's local HTTP server, and a path missing from routes_ is answered with 404. Each test
 * rewires routes_, the handler or on_request_, runs the job and then inspects requests, files
 * under models(), sink events, reports_ and the log tail. download_models runs the same job on a
 * thread kept in env_.threads, so those tests join it before the fixture is destroyed.
 */
#include "models/speech_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "download_job_fixture.h"
#include "tar_builder.h"

namespace auro {
namespace {

namespace fs = std::filesystem;
using test::Response;
using test::TestHttpServer;

const std::string kEn = "sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8";
const std::string kRu = "sherpa-onnx-nemo-transducer-punct-giga-am-v3-russian-2025-12-16";
const std::string kTagger = "sherpa-onnx-ced-mini-audio-tagging-2024-04-19";

// A bzip2 tar with model.int8.onnx under the kEn folder and, unless with_tokens is false,
// tokens.txt. Without tokens it still unpacks but fails the readiness check.
std::string en_archive(bool with_tokens = true) {
  std::vector<test::TarEntry> e{{kEn + "/model.int8.onnx", "en-model"}};
  if (with_tokens) e.emplace_back(kEn + "/tokens.txt", "a 0\n<blk> 1\n");
  return test::tar_bz2(e);
}

// Both tagger files sit under the kTagger folder, so a successful run leaves
// class_labels_indices.csv at models()/kTagger.
std::string tagger_archive() {
  return test::tar_bz2(
      {{kTagger + "/model.int8.onnx", "ced"}, {kTagger + "/class_labels_indices.csv", "csv"}});
}

class SpeechDownloadTest : public test::DownloadJobTest {
 protected:
  // Settings start with lang "en", and models live under data/models in the fixture's folder.
  // start_engine only counts calls, so tests can assert whether and how often the job reached the
  // engine.
  SpeechDownloadTest() : DownloadJobTest(nlohmann::json{{"lang", "en"}}, fs::path("data") / "models") {
    env_.start_engine = [this] { started_engines_++; };
    routes_["/asr-models/silero_vad.onnx"] = Response::text(200, "vad");
    routes_["/asr-models/" + kEn + ".tar.bz2"] = Response::text(200, en_archive());
    routes_["/audio-tagging-models/" + kTagger + ".tar.bz2"] = Response::text(200, tagger_archive());
    // The three source bases all point at the local server, so every request the job builds lands
    // in routes_ and is recorded for paths().
    env_.download_settings.sources = {server_->url("/asr-models"), server_->url("/audio-tagging-models"),
                                      server_->url("/auro/models")};
  }

  std::atomic<int> started_engines_{0};
};

// The order of requests is checked exactly: detector, speech archive, tagger archive.
TEST_F(SpeechDownloadTest, FetchesThreePiecesInOrderAndStartsTheEngine) {
  run_model_download(env_, models(), Lang::En);
  EXPECT_EQ(paths(), (std::vector<std::string>{"/asr-models/silero_vad.onnx",
                                               "/asr-models/" + kEn + ".tar.bz2",
                                               "/audio-tagging-models/" + kTagger + ".tar.bz2"}));
  EXPECT_TRUE(speech_models_ready(models(), Lang::En));
  EXPECT_TRUE(fs::exists(models() / kTagger / "class_labels_indices.csv"));
  // The detector is written through a .part file, which must be gone once its download succeeded.
  EXPECT_FALSE(fs::exists(models() / "silero_vad.part"));
  EXPECT_EQ(started_engines_, 1);
  EXPECT_FALSE(downloading_);
  // Only the speech archive reports progress: its download end and unpack.
  const auto events = sink_.all();
  // Only two events: the end of the archive download with done equal to the archive's byte size,
  // then its unpack. The detector and tagger downloads emit nothing.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "models");
  EXPECT_EQ(events[0].label, "");
  EXPECT_EQ(events[0].payload["stage"], "download");
  EXPECT_EQ(events[0].payload["done"], en_archive().size());
  EXPECT_EQ(events[1].payload["stage"], "unpack");
  EXPECT_NE(log_tail(5).find("model download start: En"), std::string::npos);
}

// The first run fills the folder. After that every request would get a 500, so the second run must
// find everything present, make no request and emit no event, yet still start the engine, which
// brings the count to 2.
TEST_F(SpeechDownloadTest, EverythingPresentSendsNoRequestButStartsTheEngine) {
  run_model_download(env_, models(), Lang::En);
  server_->set_handler([](const test::Request&) { return Response::text(500, ""); });
  const auto before = server_->requests().size();
  const auto events_before = sink_.all().size();
  run_model_download(env_, models(), Lang::En);
  EXPECT_EQ(server_->requests().size(), before);
  EXPECT_EQ(sink_.all().size(), events_before);
  EXPECT_EQ(started_engines_, 2);
}

// The hook switches the saved language to "ru" when an archive is requested. The En models still
// become ready, but the job no longer starts the engine, and it neither emits an error nor reports
// one.
TEST_F(SpeechDownloadTest, LanguageSwitchedMeanwhileStartsNoEngine) {
  on_request_ = [this](const test::Request& r) {
    if (r.path().ends_with(".tar.bz2"))
      settings_.update([](nlohmann::json& s) { s["lang"] = "ru"; });
  };
  run_model_download(env_, models(), Lang::En);
  EXPECT_TRUE(speech_models_ready(models(), Lang::En));
  EXPECT_EQ(started_engines_, 0);
  for (const auto& e : sink_.all()) EXPECT_NE(e.payload["stage"], "error");
  EXPECT_TRUE(reports_.empty());
}

// Without its route the tagger gets a 404. That failure only goes to the log, and the engine still
// starts.
TEST_F(SpeechDownloadTest, TaggerFailureIsOnlyLogged) {
  routes_.erase("/audio-tagging-models/" + kTagger + ".tar.bz2");
  run_model_download(env_, models(), Lang::En);
  EXPECT_EQ(started_engines_, 1);
  EXPECT_TRUE(reports_.empty());
  EXPECT_NE(log_tail(5).find("sound tagger download failed: HTTP status client error (404)"),
            std::string::npos)
      << log_tail(5);
}

// The response declares 2000 bytes but the connection ends after 1000. The .part file stays, no
// final file appears, and there is one report prefixed with the language. The single event holds
// only stage and message, and the job makes no further request.
TEST_F(SpeechDownloadTest, DetectorCutShortFailsTheJob) {
  Response r = Response::text(200, std::string(2000, 'v'));
  r.cut_after = 1000;
  routes_["/asr-models/silero_vad.onnx"] = r;
  run_model_download(env_, models(), Lang::En);
  EXPECT_EQ(started_engines_, 0);
  EXPECT_FALSE(downloading_);
  EXPECT_FALSE(fs::exists(models() / "silero_vad.onnx"));
  EXPECT_TRUE(fs::exists(models() / "silero_vad.part"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].first, "model-download");
  EXPECT_EQ(reports_[0].second, "En: загрузка оборвалась: 1000 из 2000 байт");
  const auto events = sink_.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "models");
  EXPECT_EQ(events[0].payload.dump(),
            R"({"stage":"error","message":"загрузка оборвалась: 1000 из 2000 байт"})");
  EXPECT_EQ(paths().size(), 1u);
}

// With no length header the body is accepted as it arrived, and the job goes on to start the
// engine.
TEST_F(SpeechDownloadTest, DetectorWithoutLengthIsTakenAsItCame) {
  Response r = Response::text(200, "no length");
  r.send_length = false;
  routes_["/asr-models/silero_vad.onnx"] = r;
  run_model_download(env_, models(), Lang::En);
  EXPECT_EQ(started_engines_, 1);
  std::ifstream in(models() / "silero_vad.onnx");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "no length");
}

// A 503 on the speech archive stops the job before the tagger, so only two paths are requested.
// The error event carries exactly two keys, stage and message.
TEST_F(SpeechDownloadTest, SpeechArchiveFailureSkipsTheTagger) {
  routes_["/asr-models/" + kEn + ".tar.bz2"] = Response::text(503, "busy");
  run_model_download(env_, models(), Lang::En);
  EXPECT_EQ(paths().size(), 2u);
  const auto events = sink_.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.size(), 2u);
  EXPECT_EQ(events[0].payload["stage"], "error");
  EXPECT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].second.starts_with("En: HTTP status server error (503)"));
}

// The archive unpacks, but the check made after unpacking fails without tokens.txt, so the last
// event carries its message and no engine starts.
TEST_F(SpeechDownloadTest, ArchiveWithoutTokensFailsTheFinalCheck) {
  routes_["/asr-models/" + kEn + ".tar.bz2"] = Response::text(200, en_archive(false));
  run_model_download(env_, models(), Lang::En);
  const auto events = sink_.all();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().payload["message"], "файлы модели не появились после распаковки");
  EXPECT_EQ(started_engines_, 0);
}

// A regular file standing at data/models blocks folder creation. The job reports this before it
// sends any request.
TEST_F(SpeechDownloadTest, ModelsFolderThatCannotBeCreated) {
  fs::create_directories(dir_.path() / "data");
  std::ofstream(dir_.path() / "data" / "models") << "a file in the way";
  run_model_download(env_, models(), Lang::En);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_FALSE(downloading_);
}

// The 300 ms delay keeps the first job running. downloading_ being true right after the call shows
// the flag is set before download_models returns. The second call adds nothing: three requests and
// two events, the same as a single run.
TEST_F(SpeechDownloadTest, SecondCommandWhileAJobRunsChangesNothing) {
  routes_["/asr-models/silero_vad.onnx"].delay = std::chrono::milliseconds(300);
  std::promise<void> engine;
  env_.start_engine = [&] { engine.set_value(); };
  download_models(env_);
  EXPECT_TRUE(downloading_);
  download_models(env_);
  ASSERT_EQ(engine.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(downloading_);
  EXPECT_EQ(paths().size(), 3u);
  EXPECT_EQ(sink_.all().size(), 2u);
  // The job holds the fixture by reference until its thread ends.
  env_.threads.join();
}

// With lang "ru" and no routes, the detector request gets a 404 and the job ends with an error
// event. The "Ru: " prefix shows the language was taken from the settings at command time.
TEST_F(SpeechDownloadTest, CommandReportsFailureThroughTheEvent) {
  settings_.update([](nlohmann::json& s) { s["lang"] = "ru"; });
  routes_.clear();
  download_models(env_);
  ASSERT_TRUE(sink_.wait_for([](const test::Emitted& e) { return e.payload["stage"] == "error"; }));
  // The flag is cleared before the event goes out.
  EXPECT_FALSE(downloading_);
  ASSERT_EQ(paths().size(), 1u);
  // The job thread may still be running here, so reports_ is read under the fixture's mutex_.
  std::lock_guard lock(mutex_);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].second.starts_with("Ru: ")) << reports_[0].second;
  // The job holds the fixture by reference until its thread ends.
  env_.threads.join();
}

// ensure_tagger_model alone makes one request and emits no event. The second call finds the files
// and requests nothing.
TEST_F(SpeechDownloadTest, TaggerAloneSendsNoEvents) {
  ASSERT_TRUE(ensure_tagger_model(models(), env_.download_settings));
  EXPECT_EQ(paths(), std::vector<std::string>{"/audio-tagging-models/" + kTagger + ".tar.bz2"});
  EXPECT_TRUE(sink_.all().empty());
  EXPECT_TRUE(fs::exists(models() / kTagger / "model.int8.onnx"));
  ASSERT_TRUE(ensure_tagger_model(models(), env_.download_settings));
  EXPECT_EQ(paths().size(), 1u);
}

// With no routes the tagger request gets a 404, and the returned error text contains that status.
TEST_F(SpeechDownloadTest, TaggerAloneGivesItsError) {
  routes_.clear();
  const auto r = ensure_tagger_model(models(), env_.download_settings);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("404"), std::string::npos);
}

}  // namespace
}  // namespace auro
