/*
 * Tests the pieces of a server translation request: wav_body packs float samples into a 16-bit
 * mono WAV, translate_url appends percent-encoded target, game and install values, and
 * translate_on_server posts that WAV through a ServerClient to a local TestHttpServer. The fixture
 * builds a fresh client for each post and always sends "en", "moba" and a fixed install id, so
 * each test only chooses the server's response. The request tests check the recorded request, how
 * statuses and broken, oversized or non-JSON bodies become error texts, how redirects are handled,
 * and that error texts leave out the install id and the server address.
 */
#include "translate/server_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "test_support/http_server.h"

namespace auro::translate {
namespace {

using auro::test::Request;
using auro::test::Response;
using auro::test::TestHttpServer;

// Reads a little-endian 32-bit value. The loop starts at the highest byte so it ends up shifted
// furthest: the bytes 24 7D 00 00 give 0x7D24 = 32036.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Little-endian 16-bit value, cast to signed so that 0xFFFF reads as -1.
std::int16_t i16_at(const std::string& s, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

// 16000 samples of 2 bytes make 32000 data bytes after a 44-byte header, 32044 in all. The RIFF
// size leaves out its first 8 bytes (32036), format and channels are both 1, and the byte rate is
// 16000 × 2 = 32000 with block align 2.
TEST(WavBody, HeaderOfOneSecond) {
  std::vector<float> samples(16000, 0.0f);
  std::string wav = wav_body(samples);
  ASSERT_EQ(wav.size(), 32044u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(wav, 4), 32036u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(wav, 16), 16u);
  EXPECT_EQ(i16_at(wav, 20), 1);
  EXPECT_EQ(i16_at(wav, 22), 1);
  EXPECT_EQ(u32_at(wav, 24), 16000u);
  EXPECT_EQ(u32_at(wav, 28), 32000u);
  EXPECT_EQ(i16_at(wav, 32), 2);
  EXPECT_EQ(i16_at(wav, 34), 16);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32_at(wav, 40), 32000u);
}

// The table shows scaling by 32767 with truncation toward zero: 0.5 gives 16383.5, kept as 16383,
// and -0.5 gives -16383. Inputs are clamped to [-1, 1], NaN becomes 0, and 1e-6 truncates to 0.
TEST(WavBody, SampleConversionTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in;
    std::int16_t out;
  };
  const std::vector<Case> cases = {{0.5f, 16383},  {-0.5f, -16383}, {1.0f, 32767}, {1.5f, 32767},
                                   {-1.0f, -32767}, {-1.5f, -32767}, {nan, 0},      {0.0f, 0},
                                   {1e-6f, 0},     {-1e30f, -32767}};
  for (const Case& c : cases) {
    std::vector<float> one{c.in};
    std::string wav = wav_body(one);
    // A single sample makes the 44-byte header plus 2 data bytes.
    ASSERT_EQ(wav.size(), 46u);
    EXPECT_EQ(i16_at(wav, 44), c.out) << c.in;
  }
}

TEST(TranslateUrl, ValuesAreEncodedInTheirOrder) {
  EXPECT_EQ(translate_url("https://h/auro/api/translate", "en", "moba", "0123abcd"),
            "https://h/auro/api/translate?target=en&game=moba&install=0123abcd");
  // Reserved characters and non-ASCII UTF-8 bytes are percent-encoded, so a value like
  // "ru&install=evil" cannot add a query parameter of its own.
  EXPECT_EQ(translate_url("https://h/t", "ru&install=evil", "a b#c", "ид"),
            "https://h/t?target=ru%26install%3Devil&game=a%20b%23c&install=%D0%B8%D0%B4");
}

// 32 hex characters; the error tests check that it never appears in an error text.
constexpr std::string_view kInstallId = "0123456789abcdef0123456789abcdef";

class ServerRequest : public ::testing::Test {
 protected:
  // Throws when creation fails, so the test fails loudly instead of going on with an empty result.
  ServerClient client() {
    auto c = ServerClient::create();
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
  }
  Result<nlohmann::json> post(TestHttpServer& server, std::vector<float> samples = {0.5f}) {
    auto c = client();
    return translate_on_server(c, server.url("/auro/api/translate"), "en", "moba", kInstallId, samples);
  }
};

TEST_F(ServerRequest, SendsTheWavWithTheQueryAndReturnsTheJson) {
  TestHttpServer server([](const Request&) {
    return Response::json(200, {{"text", "hello"}, {"original", "привет"}, {"lang", "ru"}, {"translated", true}});
  });
  // -1.5 makes the body comparison also cover clamping.
  std::vector<float> samples{0.5f, -1.5f, 0.25f};
  auto answer = post(server, samples);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["text"], "hello");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Request& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path(), "/auro/api/translate");
  EXPECT_EQ(r.query(), "target=en&game=moba&install=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(r.header("content-type"), "audio/wav");
  EXPECT_EQ(r.header("user-agent"), "jvw-auro");
  EXPECT_EQ(r.body, wav_body(samples));
}

// 429 has its own text; every other status shown, 201 included, is reported with its number and is
// never read as an answer.
TEST_F(ServerRequest, StatusTable) {
  struct Case {
    Response response;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Response::text(429, "slow down"), "перевод: слишком много запросов"},
      {Response::text(503, "down"), "перевод: сервер ответил 503"},
      {Response::text(201, "{}"), "перевод: сервер ответил 201"},
      {Response::text(404, ""), "перевод: сервер ответил 404"},
  };
  for (const Case& c : cases) {
    TestHttpServer server([&](const Request&) { return c.response; });
    auto answer = post(server);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
}

// The body breaks off after cut_after bytes. For error statuses the status text is still returned;
// for 200 the client's own read error comes through instead, and it must be neither empty nor
// kNoServer.
TEST_F(ServerRequest, BodyThatBreaksAfterTheStatusKeepsTheStatusText) {
  struct Case {
    int status;
    std::string error;  // empty: the client's own text
  };
  const std::vector<Case> cases = {
      {429, "перевод: слишком много запросов"},
      {503, "перевод: сервер ответил 503"},
      {500, "перевод: сервер ответил 500"},
      {200, ""},
  };
  for (const Case& c : cases) {
    TestHttpServer server([&](const Request&) {
      Response r = Response::text(c.status, std::string(5000, '{'));
      r.cut_after = 10;
      return r;
    });
    auto answer = post(server);
    ASSERT_FALSE(answer) << c.status;
    if (!c.error.empty()) {
      EXPECT_EQ(answer.error(), c.error) << c.status;
    } else {
      EXPECT_NE(answer.error(), kNoServer);
      EXPECT_FALSE(answer.error().empty());
    }
    // Neither the install id nor the loopback address may leak into the error.
    EXPECT_EQ(answer.error().find(kInstallId), std::string::npos) << answer.error();
    EXPECT_EQ(answer.error().find("127.0.0.1"), std::string::npos) << answer.error();
  }
}

// The request layer returns any parsed JSON as it is, arrays included.
TEST_F(ServerRequest, ArrayAnswerIsNoError) {
  TestHttpServer server([](const Request&) { return Response::json(200, nlohmann::json::array({1, 2})); });
  auto answer = post(server);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_array());
}

TEST_F(ServerRequest, PlainTextAnswerGivesTheJsonReadersError) {
  TestHttpServer server([](const Request&) { return Response::text(200, "not json"); });
  auto answer = post(server);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("error decoding response body")) << answer.error();
}

// A quoted body of kMaxAnswerBytes + 12 bytes goes over the limit.
TEST_F(ServerRequest, OversizedAnswerIsRefused) {
  TestHttpServer server([](const Request&) {
    return Response::text(200, "\"" + std::string(kMaxAnswerBytes + 10, 'a') + "\"");
  });
  auto answer = post(server);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "перевод: ответ сервера слишком большой");
}

TEST_F(ServerRequest, RedirectsAreFollowedAndOtherSchemesAreRefused) {
  TestHttpServer server([](const Request& r) {
    if (r.path() == "/old") return Response::redirect(307, "/auro/api/translate");
    return Response::json(200, {{"text", "ok"}});
  });
  // Plain-http redirects are followed only when the client allows them.
  auto relaxed = ServerClient::create(std::chrono::seconds(20), false);
  ASSERT_TRUE(relaxed) << relaxed.error();
  std::vector<float> one{0.1f};
  auto answer = translate_on_server(*relaxed, server.url("/old"), "ru", "all", "", one);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["text"], "ok");
  auto c = client();
  auto refused = translate_on_server(c, server.url("/old"), "ru", "all", "", one);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "нет связи с сервером перевода");
  EXPECT_EQ(server.requests().size(), 3u);
  auto plain = translate_on_server(c, "ftp://127.0.0.1/auro/api/translate", "ru", "all", "", one);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "нет связи с сервером перевода");
}

// The server is destroyed when this scope ends, so nothing listens at the URL. The error is the
// fixed text, with no address and no install id.
TEST_F(ServerRequest, NoConnectionHidesTheAddress) {
  std::string url;
  {
    TestHttpServer server([](const Request&) { return Response::text(200, "{}"); });
    url = server.url("/auro/api/translate");
  }  // nothing listens there any more
  auto c = client();
  std::vector<float> one{0.1f};
  auto answer = translate_on_server(c, url, "ru", "all", "secret-install-id", one);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "нет связи с сервером перевода");
}

}  // namespace
}  // namespace auro::translate
