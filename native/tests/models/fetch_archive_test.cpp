/*
 * Exercises fetch_archive, which first checks that a model folder under the models root holds the
 * listed files. If any is missing, it downloads <base>/<folder>.tar.bz2, unpacks it into a
 * <folder>.unpacking sibling and moves that into place, replacing the old folder whole. The cases
 * run it against a local server and check the requests, the files left on disk and the progress
 * events: one download report, then one unpack report. They also cover leftovers from earlier
 * attempts, which go before the download starts; failures, which must keep the old folder and
 * leave no archive or unpacking folder; and two fetches of one folder at once.
 */
#include "models/fetch_archive.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <thread>

#include "tar_builder.h"
#include "test_support/http_server.h"
#include "test_support/temp_dir.h"

namespace auro {
namespace {

namespace fs = std::filesystem;
using test::Response;
using test::TestHttpServer;

// The English model folder name; kFiles are the files whose presence makes that folder complete
// and skips the download.
constexpr std::string_view kFolder = "sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8";
constexpr std::array<std::string_view, 2> kFiles = {"model.int8.onnx", "tokens.txt"};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The default content "old" lets a case tell an untouched file from one the archive replaced.
void touch(const fs::path& p, std::string_view content = "old") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The archive holds the two required files plus LICENSE and README.md, so the cases can see which
// extra entries end up in the folder.
std::string good_archive() {
  return test::tar_bz2({{std::string(kFolder) + "/model.int8.onnx", "onnx"},
                        {std::string(kFolder) + "/tokens.txt", "tokens"},
                        {std::string(kFolder) + "/LICENSE", "licence"},
                        {std::string(kFolder) + "/README.md", "readme"}});
}

class FetchArchiveTest : public ::testing::Test {
 protected:
  // Builds a fresh download client on each call and records every progress event in order. A
  // client that cannot be built turns into a failed Status.
  Status fetch(const std::string& base) {
    auto client = make_download_client();
    if (!client) return fail(client.error());
    return fetch_archive(*client, models_, base, kFolder, kFiles,
                         [this](DownloadProgress p) { events_.push_back(std::move(p)); });
  }
  fs::path folder() const { return models_ / std::string(kFolder); }
  // A sibling of the model folder named by a suffix; for example, ".unpacking" gives
  // models/<kFolder>.unpacking.
  fs::path in_models(std::string_view suffix) const {
    return models_ / (std::string(kFolder) + std::string(suffix));
  }

  test::TempDir dir_;
  fs::path models_ = dir_.path() / "models";
  std::vector<DownloadProgress> events_;
};

TEST_F(FetchArchiveTest, CompleteFolderSendsNoRequest) {
  touch(folder() / "model.int8.onnx");
  // An empty tokens.txt still completes the folder. The server answers 500 to anything, so any
  // request would have failed the fetch.
  touch(folder() / "tokens.txt", "");
  TestHttpServer srv([](const test::Request&) { return Response::text(500, ""); });
  ASSERT_TRUE(fetch(srv.url("/asr-models")));
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(read(folder() / "model.int8.onnx"), "old");
}

TEST_F(FetchArchiveTest, EmptyListCountsAsComplete) {
  TestHttpServer srv([](const test::Request&) { return Response::text(500, ""); });
  auto client = make_download_client();
  ASSERT_TRUE(client);
  // With no files required, the folder counts as complete even though it does not exist, and no
  // request is sent.
  ASSERT_TRUE(fetch_archive(*client, models_, srv.url("/x"), "anything", {}, ignore_progress()));
  EXPECT_TRUE(srv.requests().empty());
}

TEST_F(FetchArchiveTest, DownloadsUnpacksAndMovesIntoPlace) {
  fs::create_directories(models_);
  const auto archive = good_archive();
  TestHttpServer srv([&](const test::Request&) { return Response::text(200, archive); });
  ASSERT_TRUE(fetch(srv.url("/asr-models")));
  ASSERT_EQ(srv.requests().size(), 1u);
  // The request target is the base path, then the folder name, then .tar.bz2.
  EXPECT_EQ(srv.requests()[0].target, "/asr-models/" + std::string(kFolder) + ".tar.bz2");
  EXPECT_EQ(read(folder() / "model.int8.onnx"), "onnx");
  EXPECT_EQ(read(folder() / "tokens.txt"), "tokens");
  EXPECT_EQ(read(folder() / "LICENSE"), "licence");
  // LICENSE is kept but README.md is not, and no archive, part file or unpacking folder remains.
  EXPECT_FALSE(fs::exists(folder() / "README.md"));
  EXPECT_FALSE(fs::exists(in_models(".tar.bz2")));
  EXPECT_FALSE(fs::exists(in_models(".tar.part")));
  EXPECT_FALSE(fs::exists(in_models(".unpacking")));
  // The archive is far below 1 MiB, so the only download report is the final one, with done equal
  // to total. It is followed by a single unpack report with zero counts.
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].to_json().dump(),
            nlohmann::ordered_json({{"stage", "download"},
                                    {"done", archive.size()},
                                    {"total", archive.size()},
                                    {"message", ""}})
                .dump());
  EXPECT_EQ(events_[1].to_json().dump(), R"({"stage":"unpack","done":0,"total":0,"message":""})");
}

TEST_F(FetchArchiveTest, IncompleteFolderIsReplacedWhole) {
  touch(folder() / "model.int8.onnx");
  touch(folder() / "old-model.onnx");
  TestHttpServer srv([](const test::Request&) { return Response::text(200, good_archive()); });
  ASSERT_TRUE(fetch(srv.url("/a")));
  EXPECT_EQ(read(folder() / "model.int8.onnx"), "onnx");
  // tokens.txt was missing, so the folder was incomplete. The old extra file vanishing shows the
  // folder was replaced, not merged.
  EXPECT_FALSE(fs::exists(folder() / "old-model.onnx"));
}

TEST_F(FetchArchiveTest, StaleUnpackingFolderIsRemovedFirst) {
  // Files in a leftover unpacking folder must not reach the new folder. An old archive on disk is
  // downloaded again rather than reused.
  touch(in_models(".unpacking") / "stale.bin");
  touch(in_models(".unpacking") / "tokens.txt", "stale");
  touch(in_models(".tar.bz2"), "an old archive is never reused");
  TestHttpServer srv([](const test::Request&) { return Response::text(200, good_archive()); });
  ASSERT_TRUE(fetch(srv.url("/a")));
  EXPECT_FALSE(fs::exists(folder() / "stale.bin"));
  EXPECT_EQ(read(folder() / "tokens.txt"), "tokens");
  EXPECT_FALSE(fs::exists(in_models(".unpacking")));
}

TEST_F(FetchArchiveTest, LeftoversAreRemovedBeforeTheDownload) {
  // After an unpacking that failed on a full disk, the retry's download needs
  // the room that the old archive and the half-filled folder take up.
  touch(in_models(".unpacking") / "tokens.txt", "stale");
  touch(in_models(".tar.bz2"), "an old archive is never reused");
  bool leftovers_at_request = true;
  // Records whether any leftover still exists at the moment the request arrives; answering 404
  // then ends the fetch.
  TestHttpServer srv([&](const test::Request&) {
    leftovers_at_request = fs::exists(in_models(".unpacking")) || fs::exists(in_models(".tar.bz2"));
    return Response::text(404, "gone");
  });
  ASSERT_FALSE(fetch(srv.url("/a")));
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_FALSE(leftovers_at_request);
}

TEST_F(FetchArchiveTest, EmptyBodyFailsInTheDecompressorAfterTheUnpackReport) {
  fs::create_directories(models_);
  TestHttpServer srv([](const test::Request&) {
    Response r = Response::text(200, "");
    // With no length and no bytes, the download itself succeeds with done and total both 0. The
    // failure comes only when the empty file reaches the bzip2 decompressor.
    r.send_length = false;
    return r;
  });
  const auto r = fetch(srv.url("/a"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("bzip2"), std::string::npos) << r.error();
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].stage, "download");
  EXPECT_EQ(events_[0].done, 0u);
  EXPECT_EQ(events_[0].total, 0u);
  // The unpack report goes out before unpacking starts, so it is present even though unpacking
  // fails.
  EXPECT_EQ(events_[1].stage, "unpack");
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_FALSE(fs::exists(in_models(".tar.bz2")));
  EXPECT_FALSE(fs::exists(in_models(".unpacking")));
}

TEST_F(FetchArchiveTest, FailedUnpackLeavesNeitherArchiveNorUnpackingFolder) {
  // On a full disk they would keep it full until the user retries, and a
  // small archive that stops at the unpacking bound would leave gigabytes.
  const std::vector<test::TarEntry> files = {{"m/model.int8.onnx", std::string(100'000, 'm')},
                                             {"m/tokens.txt", "t"}};
  // Valid files come first and the bad entry path last, so some files are already written when
  // unpacking stops.
  auto bad_path = files;
  bad_path.emplace_back("m/\xC3\x28", "x");
  const std::string whole = test::tar_bz2(files);
  // Three ways unpacking can fail: a bad entry name after good files, a bzip2 stream missing its
  // last 8 bytes, and 600 bytes that are not bzip2 at all.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"entry path that is not UTF-8 after written files", test::tar_bz2(bad_path)},
      {"bzip2 stream cut short", whole.substr(0, whole.size() - 8)},
      {"not bzip2 at all", std::string(600, 'x')},
  };
  for (const auto& c : cases) {
    // Each case starts from a clean root holding an old folder with a marked file, which must
    // survive the failure.
    fs::remove_all(models_);
    touch(folder() / "model.int8.onnx", "keep me");
    TestHttpServer srv([&](const test::Request&) { return Response::text(200, c.body); });
    ASSERT_FALSE(fetch(srv.url("/a"))) << c.name;
    EXPECT_FALSE(fs::exists(in_models(".tar.bz2"))) << c.name;
    EXPECT_FALSE(fs::exists(in_models(".unpacking"))) << c.name;
    EXPECT_EQ(read(folder() / "model.int8.onnx"), "keep me") << c.name;
  }
}

TEST_F(FetchArchiveTest, DamagedArchiveLeavesTheOldFolderAlone) {
  touch(folder() / "model.int8.onnx", "keep me");
  // The archive's second entry path is not valid UTF-8, so unpacking fails and the existing folder
  // is left untouched.
  std::string bad = test::tar_bz2({{"m/tokens.txt", "t"}, {"m/\xC3\x28", "x"}});
  TestHttpServer srv([&](const test::Request&) { return Response::text(200, bad); });
  ASSERT_FALSE(fetch(srv.url("/a")));
  EXPECT_EQ(read(folder() / "model.int8.onnx"), "keep me");
}

TEST_F(FetchArchiveTest, NotFoundSendsNoEvent) {
  fs::create_directories(models_);
  TestHttpServer srv([](const test::Request&) { return Response::text(404, "no"); });
  const auto r = fetch(srv.url("/a"));
  ASSERT_FALSE(r);
  // The status code appears in the error. No event is sent because the download never started, and
  // no <kFolder>.tar.part file is created.
  EXPECT_NE(r.error().find("404"), std::string::npos);
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(fs::exists(in_models(".tar.part")));
}

TEST_F(FetchArchiveTest, TwoFetchesOfOneFolderNeverOverlap) {
  fs::create_directories(models_);
  const auto archive = good_archive();
  TestHttpServer srv([&](const test::Request&) {
    Response r = Response::text(200, archive);
    // The 300 ms delay keeps the first download in flight while the second call starts.
    r.delay = std::chrono::milliseconds(300);
    return r;
  });
  Status a, b;
  std::thread other([&] {
    auto client = make_download_client();
    b = client ? fetch_archive(*client, models_, srv.url("/a"), kFolder, kFiles, ignore_progress())
               : fail(client.error());
  });
  a = fetch(srv.url("/a"));
  other.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  // One request for two successful calls means only one of them downloaded; the other succeeded
  // without sending a request.
  EXPECT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(read(folder() / "tokens.txt"), "tokens");
}

}  // namespace
}  // namespace auro
