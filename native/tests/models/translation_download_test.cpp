/*
 * Checks the translation job run by run_mt_download, which fetches the ONNX Runtime library and
 * then the translation archive from the maker_models source on the local server, emitting
 * "translation-model" events that end in a single closing event. The library served is the real
 * file named by AURO_TEST_RUNTIME_LIBRARY, so its digest check passes and it is large enough for
 * several progress reports. Changing one byte gives a digest mismatch instead.
 * download_translation runs the job on a thread in env_.threads, which the test joins.
 */
#include "models/translation_download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "download_job_fixture.h"
#include "tar_builder.h"

#ifndef AURO_TEST_RUNTIME_LIBRARY
#error "AURO_TEST_RUNTIME_LIBRARY must name ONNX Runtime 1.28.2's libonnxruntime.so"
#endif

namespace auro {
namespace {

namespace fs = std::filesystem;
using test::Response;
using test::TestHttpServer;

const std::string kMt = "auro-nllb-600m-int8";
// The .part name used while downloading drops the ".so" extension, as the later checks on
// onnxruntime-1.28.2-linux-x64.part show.
const std::string kLib = "onnxruntime-1.28.2-linux-x64.so";

// Reads the whole file in binary mode, so library bytes compare exactly.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The four files the final check needs. An archive holding only tokenizer.json fails that check.
std::string mt_archive() {
  return test::tar_bz2({{kMt + "/encoder_model.onnx", "enc"},
                        {kMt + "/encoder_model.onnx.data", "data"},
                        {kMt + "/decoder_merged.onnx", "dec"},
                        {kMt + "/tokenizer.json", "{}"}});
}

class TranslationDownloadTest : public test::DownloadJobTest {
 protected:
  // Settings start empty and models live in "models". Only maker_models is pointed at the server.
  TranslationDownloadTest() : DownloadJobTest(nlohmann::json::object(), "models") {
    routes_["/auro/models/" + kLib] = Response::text(200, library());
    routes_["/auro/models/" + kMt + ".tar.bz2"] = Response::text(200, mt_archive());
    env_.download_settings.sources.maker_models = server_->url("/auro/models");
  }

  // A function-local static reads the large library once and shares it across all tests.
  static const std::string& library() {
    static const std::string bytes = read(AURO_TEST_RUNTIME_LIBRARY);
    return bytes;
  }
};

TEST_F(TranslationDownloadTest, FetchesTheRealLibraryAndTheModel) {
  // The library must exceed three progress steps, so the loop below sees mid-transfer reports.
  ASSERT_GT(library().size(), 3 * kProgressStep);
  run_mt_download(env_, models());
  EXPECT_EQ(paths(), (std::vector<std::string>{"/auro/models/" + kLib,
                                               "/auro/models/" + kMt + ".tar.bz2"}));
  const auto files = translation_model_files(models());
  ASSERT_TRUE(files);
  EXPECT_EQ(read(files->runtime_dll), library());
  EXPECT_FALSE(mt_downloading_);
  EXPECT_TRUE(reports_.empty());

  const auto events = sink_.all();
  ASSERT_GE(events.size(), 5u);
  for (const auto& e : events) EXPECT_EQ(e.event, "translation-model");
  // The library's reports, at most one per MiB plus its final one...
  std::size_t i = 0;
  std::uint64_t last = 0;
  while (events[i].payload["total"] == library().size()) {
    EXPECT_EQ(events[i].payload["stage"], "download");
    const std::uint64_t done = events[i].payload["done"];
    if (done != library().size()) {
      EXPECT_GE(done - last, kProgressStep);
    }
    last = done;
    ++i;
  }
  EXPECT_EQ(last, library().size());
  // ...then the archive's from 0 again, its unpack, and the closing event.
  ASSERT_EQ(events.size() - i, 3u);
  EXPECT_EQ(events[i].payload["done"], mt_archive().size());
  EXPECT_EQ(events[i + 1].payload["stage"], "unpack");
  EXPECT_EQ(events[i + 2].payload.dump(), R"({"done":0,"message":"","stage":"done","total":0})");
  const auto log = log_tail(5);
  EXPECT_NE(log.find("translation model download start"), std::string::npos);
  EXPECT_NE(log.find("translation model ready"), std::string::npos);
}

// One flipped bit in the middle changes the digest. Neither the final file nor the .part may
// remain, and the job never asks for the archive.
TEST_F(TranslationDownloadTest, LibraryWithAnotherDigestLeavesNoFile) {
  std::string other = library();
  other[other.size() / 2] ^= 1;
  routes_["/auro/models/" + kLib] = Response::text(200, other);
  run_mt_download(env_, models());
  EXPECT_FALSE(fs::exists(models() / kLib));
  EXPECT_FALSE(fs::exists(models() / "onnxruntime-1.28.2-linux-x64.part"));
  EXPECT_EQ(paths().size(), 1u);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].first, "mt-download");
  const auto events = sink_.all();
  ASSERT_FALSE(events.empty());
  const auto& closing = events.back().payload;
  EXPECT_EQ(closing["stage"], "error");
  // The closing event repeats the report's message and zeroes done and total.
  EXPECT_EQ(closing["message"], reports_[0].second);
  EXPECT_EQ(closing["done"], 0);
  EXPECT_EQ(closing["total"], 0);
  // No final report of the library: every report before the closing one is
  // a mid-transfer one.
  for (std::size_t i = 0; i + 1 < events.size(); ++i)
    EXPECT_LT(events[i].payload["done"].get<std::uint64_t>(), library().size());
}

// When both pieces are present, the second run makes no request and sends only the closing "done"
// event.
TEST_F(TranslationDownloadTest, BothPresentOnlyClosesWithDone) {
  run_mt_download(env_, models());
  const auto before = paths().size();
  const auto events_before = sink_.all().size();
  run_mt_download(env_, models());
  EXPECT_EQ(paths().size(), before);
  const auto events = sink_.all();
  ASSERT_EQ(events.size(), events_before + 1);
  EXPECT_EQ(events.back().payload, translation_closing_event("done", ""));
}

// After a 500 on the archive the library stays on disk. The next run then requests only the
// archive, as its third recorded path.
TEST_F(TranslationDownloadTest, ArchiveFailureKeepsTheLibraryForTheNextJob) {
  routes_["/auro/models/" + kMt + ".tar.bz2"] = Response::text(500, "");
  run_mt_download(env_, models());
  EXPECT_TRUE(fs::exists(models() / kLib));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].second.starts_with("HTTP status server error (500)")) << reports_[0].second;
  routes_["/auro/models/" + kMt + ".tar.bz2"] = Response::text(200, mt_archive());
  run_mt_download(env_, models());
  const auto p = paths();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[2], "/auro/models/" + kMt + ".tar.bz2");
  EXPECT_TRUE(translation_model_files(models()));
}

// The cut comes 100000 bytes into the real library. Unlike the speech job's messages, this one
// carries no language prefix, and the .part file is kept.
TEST_F(TranslationDownloadTest, LibraryCutShort) {
  Response r = Response::text(200, library());
  r.cut_after = 100'000;
  routes_["/auro/models/" + kLib] = r;
  run_mt_download(env_, models());
  const auto expected = "загрузка оборвалась: 100000 из " + std::to_string(library().size()) + " байт";
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].second, expected);
  EXPECT_EQ(sink_.all().back().payload, translation_closing_event("error", expected));
  EXPECT_FALSE(fs::exists(models() / kLib));
  EXPECT_TRUE(fs::exists(models() / "onnxruntime-1.28.2-linux-x64.part"));
}

TEST_F(TranslationDownloadTest, IncompleteArchiveFailsTheFinalCheck) {
  routes_["/auro/models/" + kMt + ".tar.bz2"] =
      Response::text(200, test::tar_bz2({{kMt + "/tokenizer.json", "{}"}}));
  run_mt_download(env_, models());
  EXPECT_EQ(sink_.all().back().payload["message"], "файлы перевода не появились после распаковки");
}

// The delay on the library keeps the first job busy while the second command arrives. That command
// adds no requests and no second closing event.
TEST_F(TranslationDownloadTest, SecondCommandWhileAJobRunsChangesNothing) {
  routes_["/auro/models/" + kLib].delay = std::chrono::milliseconds(300);
  download_translation(env_);
  EXPECT_TRUE(mt_downloading_);
  download_translation(env_);
  ASSERT_TRUE(sink_.wait_for([](const test::Emitted& e) { return e.payload["stage"] == "done"; }));
  EXPECT_FALSE(mt_downloading_);
  EXPECT_EQ(paths().size(), 2u);
  std::size_t closings = 0;
  for (const auto& e : sink_.all())
    if (e.payload["stage"] == "done" || e.payload["stage"] == "error") ++closings;
  EXPECT_EQ(closings, 1u);
  // The job holds the fixture by reference until its thread ends.
  env_.threads.join();
}

// dump() lists the keys alphabetically because nlohmann::json objects are ordered maps by default.
TEST(TranslationClosingEventTest, KeysInAlphabeticalOrder) {
  EXPECT_EQ(translation_closing_event("error", "нет").dump(),
            R"({"done":0,"message":"нет","stage":"error","total":0})");
}

}  // namespace
}  // namespace auro
