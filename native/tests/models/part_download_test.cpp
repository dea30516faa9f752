/*
 * Exercises download_to_part_file, which streams a URL's body into a part file beside the
 * destination, named by swapping the last extension for .part, and then moves it to the
 * destination. Progress goes to the callback in PartDownload at most once per kProgressStep bytes,
 * plus a final report, with total 0 when the server sends no length. Cut-short, reset and stalled
 * transfers keep the part file, while error statuses and digest mismatches leave no file at all.
 * The cases also cover the redirect limit, the refusal of plain-http redirects, and a stall timer
 * that fires only when no bytes arrive. The helpers part_path, parse_sha256 and
 * DownloadProgress::to_json are checked on their own.
 */
#include "models/part_download.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "raw_server.h"
#include "test_support/http_server.h"
#include "test_support/temp_dir.h"

namespace auro {
namespace {

namespace fs = std::filesystem;
using test::Response;
using test::TestHttpServer;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Byte i is the low 8 bits of i*7 + i/251. For example, i=1 gives 7, and i=251 gives 1758, stored
// as 222. The i/251 term shifts each 256-byte cycle, so the body does not repeat every 256 bytes.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

// Keeps every progress report in arrival order. The callback captures this, so the Recorder must
// outlive the download.
struct Recorder {
  std::vector<DownloadProgress> events;
  ProgressCallback callback() {
    return [this](DownloadProgress p) { events.push_back(std::move(p)); };
  }
};

// The download client with plain-http redirects allowed, which a loopback
// redirect chain needs; everything else as the real client has it.
Result<HttpClient> plain_http_download_client() {
  // Starts from the real client's options and changes only https_only. A failure to build the
  // first client is passed on unchanged.
  auto client = make_download_client();
  if (!client) return client;
  auto options = client->options();
  options.https_only = false;
  return HttpClient::create(options);
}

class PartDownloadTest : public ::testing::Test {
 protected:
  // The defaults are no digest check, the standard stall time and the real client. The callback
  // object lives in this stack frame while download_to_part_file uses its address.
  Status download(const std::string& url, const std::optional<Sha256Digest>& sha = std::nullopt,
                  std::chrono::milliseconds stall = kDefaultStallTime,
                  Result<HttpClient> (*make_client)() = make_download_client) {
    auto client = make_client();
    if (!client) return fail(client.error());
    const auto progress = recorder_.callback();
    return download_to_part_file(*client, url, dest_, PartDownload{&progress, sha, stall});
  }

  test::TempDir dir_;
  // part_ is where part_path puts the partial file for dest_: silero_vad.onnx becomes
  // silero_vad.part.
  fs::path dest_ = dir_.path() / "silero_vad.onnx";
  fs::path part_ = dir_.path() / "silero_vad.part";
  Recorder recorder_;
};

TEST(PartPathTest, ReplacesTheLastExtension) {
  EXPECT_EQ(part_path("/m/silero_vad.onnx"), "/m/silero_vad.part");
  // Only the last extension is swapped: F.tar.bz2 becomes F.tar.part, and the dots inside the
  // version number are left alone.
  EXPECT_EQ(part_path("/m/F.tar.bz2"), "/m/F.tar.part");
  EXPECT_EQ(part_path("/m/onnxruntime-1.28.2-linux-x64.so"), "/m/onnxruntime-1.28.2-linux-x64.part");
}

TEST(Sha256Test, ParsesHex) {
  // Sixty-four hex digits make 32 bytes, in upper or lower case; the last two digits "aF" give
  // byte 31 = 0xAF. Sixty-three digits, or a non-hex character, are rejected.
  const auto d = parse_sha256(std::string(62, '0') + "aF");
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)[31], 0xAF);
  EXPECT_FALSE(parse_sha256(std::string(63, '0')));
  EXPECT_FALSE(parse_sha256(std::string(63, '0') + "g"));
}

TEST_F(PartDownloadTest, WithoutLengthEveryReportHasTotalZero) {
  // 2,500,000 bytes cross the 1 MiB and 2 MiB marks. That gives two reports on the way plus the
  // final one, all with total 0 since no length was sent.
  const auto body = pattern(2'500'000);
  TestHttpServer srv([&](const test::Request&) {
    Response r = Response::text(200, body);
    r.send_length = false;
    return r;
  });
  ASSERT_TRUE(download(srv.url("/silero_vad.onnx")));
  EXPECT_EQ(read(dest_), body);
  EXPECT_FALSE(fs::exists(part_));
  ASSERT_EQ(recorder_.events.size(), 3u);
  for (const auto& e : recorder_.events) {
    EXPECT_EQ(e.stage, "download");
    EXPECT_EQ(e.total, 0u);
    EXPECT_EQ(e.message, "");
  }
  EXPECT_EQ(recorder_.events.back().done, body.size());
}

TEST_F(PartDownloadTest, RequestCarriesOnlyTheClientsHeaders) {
  TestHttpServer srv([](const test::Request&) { return Response::text(200, "x"); });
  ASSERT_TRUE(download(srv.url("/silero_vad.onnx")));
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/silero_vad.onnx");
  // The User-Agent comes from the client, and no Range header is sent, so every download starts
  // from byte 0.
  EXPECT_EQ(reqs[0].header("User-Agent").value_or(""), "jvw-auro");
  EXPECT_FALSE(reqs[0].header("Range"));
}

TEST_F(PartDownloadTest, ExactlyOneMebibyteGivesTwoEqualReports) {
  // With exactly 1,048,576 bytes, the first mark is reached only with the last byte. So the report
  // on the way and the final report both say done = total = 1,048,576.
  const auto body = pattern(1'048'576);
  TestHttpServer srv([&](const test::Request&) { return Response::text(200, body); });
  ASSERT_TRUE(download(srv.url("/f")));
  ASSERT_EQ(recorder_.events.size(), 2u);
  for (const auto& e : recorder_.events) {
    EXPECT_EQ(e.done, 1'048'576u);
    EXPECT_EQ(e.total, 1'048'576u);
  }
}

TEST_F(PartDownloadTest, ReportsAtMostOncePerMebibyte) {
  const auto body = pattern(3 * 1'048'576 + 5);
  TestHttpServer srv([&](const test::Request&) { return Response::text(200, body); });
  ASSERT_TRUE(download(srv.url("/f")));
  // Pieces need not end on MiB boundaries: 2 or 3 reports on the way.
  ASSERT_GE(recorder_.events.size(), 3u);
  ASSERT_LE(recorder_.events.size(), 4u);
  std::uint64_t last = 0;
  // Every report but the last lies at least kProgressStep after the one before. The last one is
  // checked separately against the full size.
  for (std::size_t i = 0; i + 1 < recorder_.events.size(); ++i) {
    EXPECT_GE(recorder_.events[i].done - last, kProgressStep);
    last = recorder_.events[i].done;
  }
  EXPECT_EQ(recorder_.events.back().done, body.size());
  EXPECT_EQ(recorder_.events.back().total, body.size());
}

TEST_F(PartDownloadTest, EmptyBodyWithoutLength) {
  TestHttpServer srv([](const test::Request&) {
    Response r = Response::text(200, "");
    r.send_length = false;
    return r;
  });
  ASSERT_TRUE(download(srv.url("/f")));
  // An empty body still gets the final report (done 0, total 0) and leaves an empty destination
  // file.
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].done, 0u);
  EXPECT_EQ(recorder_.events[0].total, 0u);
  EXPECT_TRUE(fs::exists(dest_));
  EXPECT_EQ(fs::file_size(dest_), 0u);
}

TEST_F(PartDownloadTest, BodyCutShortKeepsThePartFile) {
  TestHttpServer srv([](const test::Request&) {
    Response r = Response::text(200, pattern(2000));
    r.cut_after = 1000;
    return r;
  });
  const auto r = download(srv.url("/f"));
  ASSERT_FALSE(r);
  // The length says 2000, but only 1000 bytes arrive. The error names both counts, and the part
  // file keeps the 1000 bytes. No report goes out, since no MiB mark was passed and the final
  // report is skipped.
  EXPECT_EQ(r.error(), "загрузка оборвалась: 1000 из 2000 байт");
  EXPECT_FALSE(fs::exists(dest_));
  ASSERT_TRUE(fs::exists(part_));
  EXPECT_EQ(fs::file_size(part_), 1000u);
  EXPECT_TRUE(recorder_.events.empty());
}

TEST_F(PartDownloadTest, ResetMidBodyGivesTheClientsTextAndNextCallStartsOver) {
  // Sends headers promising 100,000 bytes, sends 30,000 of them, then resets the connection.
  test::RawServer raw([](int fd) {
    test::RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    test::RawServer::send_all(fd, std::string(30000, 'a'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    test::RawServer::reset(fd);
  });
  const auto r = download(raw.url("/f"));
  ASSERT_FALSE(r);
  // A reset gives the client's own error text, not the cut-short message. The second call then
  // downloads the whole body afresh over the old part file.
  EXPECT_EQ(r.error().find("загрузка"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::exists(part_));
  EXPECT_FALSE(fs::exists(dest_));

  TestHttpServer srv([](const test::Request&) { return Response::text(200, "whole"); });
  ASSERT_TRUE(download(srv.url("/f")));
  EXPECT_EQ(read(dest_), "whole");
}

TEST_F(PartDownloadTest, ErrorStatusCreatesNoPartFile) {
  // Each status, whether a client or a server error, fails with its number in the text, before any
  // part file is created.
  for (int status : {404, 400, 500, 599}) {
    TestHttpServer srv([&](const test::Request&) { return Response::text(status, "nope"); });
    const auto r = download(srv.url("/f"));
    ASSERT_FALSE(r) << status;
    EXPECT_NE(r.error().find(std::to_string(status)), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(part_));
    EXPECT_FALSE(fs::exists(dest_));
  }
  EXPECT_TRUE(recorder_.events.empty());
}

TEST_F(PartDownloadTest, NoServerGivesTheClientsText) {
  std::string url;
  {
    // The server is destroyed at the end of this block, so the URL points at a port nobody
    // answers. Only a non-empty error is required.
    TestHttpServer gone([](const test::Request&) { return Response::text(200, ""); });
    url = gone.url("/f");
  }
  const auto r = download(url);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

// Redirects /r/N -> /r/N-1 ... -> /r/0, which answers the body.
Response redirect_chain(const test::Request& req, const TestHttpServer& srv) {
  // The path is /r/N; substr(3) drops the "/r/" prefix to read N.
  const int n = std::stoi(req.path().substr(3));
  if (n == 0) return Response::text(200, "landed");
  return Response::redirect(302, srv.url("/r/" + std::to_string(n - 1)));
}

TEST_F(PartDownloadTest, RedirectsUpToTenAreFollowed) {
  TestHttpServer* self = nullptr;
  // The handler needs the server's own URL, so it reads it through self, which is set before any
  // request is made.
  TestHttpServer srv([&](const test::Request& r) { return redirect_chain(r, *self); });
  self = &srv;
  // /r/10 takes ten redirects to reach /r/0. The plain-http client is needed because the loopback
  // server speaks http.
  ASSERT_TRUE(download(srv.url("/r/10"), std::nullopt, kDefaultStallTime,
                       plain_http_download_client));
  EXPECT_EQ(read(dest_), "landed");
}

TEST_F(PartDownloadTest, RedirectToPlainHttpIsRefused) {
  TestHttpServer* self = nullptr;
  TestHttpServer srv([&](const test::Request& r) { return redirect_chain(r, *self); });
  self = &srv;
  // The default client allows only https redirects, so the first 302 to the http server is refused
  // and no second request is made.
  ASSERT_FALSE(download(srv.url("/r/1")));
  EXPECT_EQ(srv.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(PartDownloadTest, MoreThanTenRedirectsFail) {
  TestHttpServer* self = nullptr;
  TestHttpServer srv([&](const test::Request& r) { return redirect_chain(r, *self); });
  self = &srv;
  // /r/11 needs eleven redirects, one more than the ten followed above. The check on "edirect"
  // matches the word whatever the case of its first letter.
  const auto r = download(srv.url("/r/11"), std::nullopt, kDefaultStallTime,
                          plain_http_download_client);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("edirect"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(PartDownloadTest, StalledTransferFails) {
  TestHttpServer srv([](const test::Request&) {
    Response r = Response::text(200, pattern(5000));
    r.pause_after = 100;
    // 100 bytes arrive, then the server pauses for 10 seconds, far past the 700 ms stall limit.
    r.pause = std::chrono::milliseconds(10'000);
    return r;
  });
  const auto started = std::chrono::steady_clock::now();
  const auto r = download(srv.url("/f"), std::nullopt, std::chrono::milliseconds(700));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), stalled_text(std::chrono::milliseconds(700)));
  // The 8-second bound shows the transfer was cut by the stall timer, not by the end of the pause.
  // The received bytes stay in the part file.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_TRUE(fs::exists(part_));
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(PartDownloadTest, SlowButMovingTransferIsNeverCut) {
  // 12 bytes, one every 250 ms: three times the stall limit in total.
  test::RawServer raw([](int fd) {
    test::RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n");
    for (int i = 0; i < 12; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (!test::RawServer::send_all(fd, "z")) return;
    }
  });
  // Each 250 ms gap stays below the 1000 ms stall limit, so the 3-second transfer as a whole
  // completes.
  const auto r = download(raw.url("/f"), std::nullopt, std::chrono::milliseconds(1000));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read(dest_), std::string(12, 'z'));
}

TEST_F(PartDownloadTest, ServerThatNeverAnswersCountsAsStalled) {
  TestHttpServer srv([](const test::Request&) {
    Response r = Response::text(200, "late");
    // The response is held back for 10 seconds before anything is sent; the stall limit applies
    // while waiting for headers too.
    r.delay = std::chrono::milliseconds(10'000);
    return r;
  });
  const auto r = download(srv.url("/f"), std::nullopt, std::chrono::milliseconds(500));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), stalled_text(std::chrono::milliseconds(500)));
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(PartDownloadTest, OldPartFileIsEmptiedFirst) {
  // A 5000-byte leftover part file must be truncated, not appended to, for the destination to read
  // exactly "new".
  std::ofstream(part_) << std::string(5000, 'o');
  TestHttpServer srv([](const test::Request&) { return Response::text(200, "new"); });
  ASSERT_TRUE(download(srv.url("/f")));
  EXPECT_EQ(read(dest_), "new");
}

TEST_F(PartDownloadTest, LinkInPlaceOfThePartFileIsReplacedNotFollowed) {
  const auto outside = dir_.path() / "outside.txt";
  std::ofstream(outside) << "keep";
  // The part path is a symlink to a file outside. The download must replace the link itself,
  // leaving the target's content as it was.
  fs::create_symlink(outside, part_);
  TestHttpServer srv([](const test::Request&) { return Response::text(200, "new"); });
  ASSERT_TRUE(download(srv.url("/f")));
  EXPECT_EQ(read(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(dest_));
  EXPECT_EQ(read(dest_), "new");
}

Sha256Digest sha256_of(std::string_view data) {
  Sha256Digest d{};
  // Computes the body's SHA-256 with libsodium into the same 32-byte digest type that PartDownload
  // compares against.
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return d;
}

TEST_F(PartDownloadTest, MatchingDigestIsAccepted) {
  const auto body = pattern(1'500'000);
  TestHttpServer srv([&](const test::Request&) { return Response::text(200, body); });
  ASSERT_TRUE(download(srv.url("/f"), sha256_of(body)));
  EXPECT_EQ(read(dest_), body);
  // 1,500,000 bytes give one report at the first MiB mark, plus the final one.
  EXPECT_EQ(recorder_.events.size(), 2u);
}

TEST_F(PartDownloadTest, WrongDigestLeavesNoFile) {
  const auto body = pattern(1'500'000);
  TestHttpServer srv([&](const test::Request&) { return Response::text(200, body); });
  const auto r = download(srv.url("/f"), sha256_of("something else"));
  ASSERT_FALSE(r);
  // A mismatch names the destination file in the error and removes the part file, so nothing is
  // left behind.
  EXPECT_NE(r.error().find("silero_vad.onnx"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_FALSE(fs::exists(part_));
  // The report of the first MiB went out; the final one did not.
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_GE(recorder_.events[0].done, kProgressStep);
  EXPECT_LT(recorder_.events[0].done, body.size());
}

TEST(DownloadProgressTest, SerialisesInDeclaredOrder) {
  // Keys come out in the order stage, done, total, message.
  const DownloadProgress p{"download", 5, 10, ""};
  EXPECT_EQ(p.to_json().dump(), R"({"stage":"download","done":5,"total":10,"message":""})");
  EXPECT_EQ((DownloadProgress{"unpack", 0, 0, ""}.to_json().dump()),
            R"({"stage":"unpack","done":0,"total":0,"message":""})");
}

}  // namespace
}  // namespace auro
