/*
 * Tests the HTTP client against a local test server that records each request and can delay, cut,
 * pause or leave out the length of its reply. get and post return a response or an error string,
 * and any HTTP status counts as success. get_stream calls on_start once with the final status and
 * length, on_chunk for each piece, and should_abort while it waits. The policy cases cover plain
 * http allowed only for loopback URLs, redirects followed only up to max_redirects and only with
 * https_only off, and loopback detection that looks at the host alone.
 */
#include "util/http.h"

#include <gtest/gtest.h>

#include <atomic>

#include "test_support/http_server.h"

namespace auro {
namespace {

using namespace std::chrono_literals;
using test::Request;
using test::Response;
using test::TestHttpServer;

// A zero timeout is treated as unset, so tests that pass only other fields still get a 10 s bound,
// while the timeout tests pass their own.
HttpClient client(HttpOptions options = {}) {
  if (options.timeout.count() == 0) options.timeout = 10s;
  auto c = HttpClient::create(options);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

TEST(Http, GetSendsUserAgentAndReadsStatusHeadersBody) {
  TestHttpServer srv([](const Request&) {
    auto r = Response::text(200, "привет");
    r.headers.emplace_back("X-Thing", "  yes ");
    return r;
  });
  auto res = client().get(srv.url("/a/b?x=1"), {{"Accept", "text/plain"}});
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "привет");
  // Header lookup ignores case and trims the spaces the server put around the value.
  EXPECT_EQ(res->header("x-thing"), "yes");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/a/b?x=1");
  EXPECT_EQ(reqs[0].path(), "/a/b");
  EXPECT_EQ(reqs[0].query(), "x=1");
  // The client adds this User-Agent itself; the call supplied only Accept.
  EXPECT_EQ(reqs[0].header("User-Agent"), "jvw-auro");
  EXPECT_EQ(reqs[0].header("accept"), "text/plain");
}

TEST(Http, PostSendsBodyAndHeaders) {
  TestHttpServer srv([](const Request&) { return Response::json(201, {{"ok", true}}); });
  std::string big(300'000, 'z');
  // The 300,000-byte body is compared whole on the server side, so a truncated upload would fail.
  auto res = client().post(srv.url("/p"), big, {{"Content-Type", "application/json"}});
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->status, 201);
  auto body = json_body(*res);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["ok"], true);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, big);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

TEST(Http, EmptyPostBody) {
  TestHttpServer srv([](const Request&) { return Response::text(200, ""); });
  auto res = client().post(srv.url("/p"), "");
  ASSERT_TRUE(res.has_value()) << res.error();
  // An empty body is still sent with an explicit Content-Length of 0.
  EXPECT_EQ(srv.requests().at(0).header("Content-Length"), "0");
}

TEST(Http, StatusIsNotAnError) {
  TestHttpServer srv([](const Request&) { return Response::text(503, "busy"); });
  // A 503 comes back as a value with its status and body; only transport failures become errors.
  auto res = client().get(srv.url("/"));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, "busy");
}

TEST(Http, TimeOutGivesCurlsText) {
  TestHttpServer srv([](const Request&) {
    auto r = Response::text(200, "late");
    r.delay = 5s;
    return r;
  });
  // The 200 ms client timeout expires long before the 5 s server delay, and the error text must
  // mention that it timed out.
  auto res = client({.timeout = 200ms}).get(srv.url("/"));
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().find("timed out"), std::string::npos) << res.error();
}

TEST(Http, NoConnection) {
  std::string url;
  { TestHttpServer gone([](const Request&) { return Response{}; }); url = gone.url("/"); }
  auto res = client().get(url);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().find("onnect"), std::string::npos) << res.error();
}

TEST(Http, CutConnectionFailsTheTransfer) {
  TestHttpServer srv([](const Request&) {
    auto r = Response::text(200, std::string(10'000, 'a'));
    // The reply stops after 100 of its 10000 bytes. The transfer must fail instead of returning a
    // short body, and the error mentions what remained.
    r.cut_after = 100;
    return r;
  });
  auto res = client().get(srv.url("/"));
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().find("remaining"), std::string::npos) << res.error();
}

TEST(Http, BodyWithoutLengthEndsWithTheConnection) {
  TestHttpServer srv([](const Request&) {
    auto r = Response::text(200, "until close");
    // Without a length the body runs until the server closes the connection, and that close counts
    // as a normal end.
    r.send_length = false;
    return r;
  });
  auto res = client().get(srv.url("/"));
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->body, "until close");
}

TEST(Http, RedirectsFollowedOnlyWhenAllowed) {
  TestHttpServer srv([](const Request& r) {
    if (r.path() == "/from") return Response::redirect(302, "/to");
    if (r.path() == "/loop") return Response::redirect(302, "/loop");
    return Response::text(200, "arrived");
  });
  // The default client follows no redirects, so the 302 comes back as an ordinary response
  // carrying its Location.
  auto none = client().get(srv.url("/from"));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->status, 302);
  EXPECT_EQ(none->header("Location"), "/to");

  // Plain-http redirects need the policy relaxed (see the next test).
  auto followed = client({.https_only = false, .max_redirects = 3}).get(srv.url("/from"));
  ASSERT_TRUE(followed.has_value()) << followed.error();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  // Headers come from the final response only, so the 302's Location does not leak into the
  // followed result.
  EXPECT_FALSE(followed->header("Location").has_value());

  // /loop redirects to itself, so after 3 redirects the request fails with text that mentions
  // redirects.
  auto loop = client({.https_only = false, .max_redirects = 3}).get(srv.url("/loop"));
  ASSERT_FALSE(loop.has_value());
  EXPECT_NE(loop.error().find("redirects"), std::string::npos) << loop.error();
}

TEST(Http, RedirectsNeverGetTheLoopbackAllowance) {
  TestHttpServer srv([](const Request& r) {
    if (r.path() == "/from") return Response::redirect(302, "/to");
    if (r.path() == "/away") return Response::redirect(302, "http://example.invalid/to");
    return Response::text(200, "arrived");
  });
  // With https_only left on, both a same-server redirect and one to another host are refused, by
  // get and by get_stream. Each of the four calls therefore reaches the server exactly once, and a
  // followed redirect would push the count above four.
  for (const char* path : {"/from", "/away"}) {
    auto plain = client({.max_redirects = 3}).get(srv.url(path));
    ASSERT_FALSE(plain.has_value()) << path;
    EXPECT_NE(plain.error().find("http"), std::string::npos) << plain.error();
    HttpStreamHandlers h;
    auto streamed = client({.max_redirects = 3}).get_stream(srv.url(path), {}, h);
    ASSERT_FALSE(streamed.has_value()) << path;
  }
  // Only the first requests arrived; no redirect was followed.
  EXPECT_EQ(srv.requests().size(), 4u);
}

TEST(Http, PlainHttpRefusedForNonLoopbackHosts) {
  // Refused before any connection is tried: the protocol is disabled.
  auto res = client().get("http://example.invalid/x");
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().find("http"), std::string::npos) << res.error();
  // Schemes other than http and https are refused as well.
  auto other = client().get("file:///etc/hostname");
  ASSERT_FALSE(other.has_value());
}

TEST(Http, LoopbackDetection) {
  struct Case {
    const char* url;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1:8080/x", true},     {"http://localhost/x", true},
      {"http://[::1]:9/x", true},            {"https://127.0.0.1/", true},
      {"http://127.0.0.1.evil.invalid/", false}, {"http://user@evil.invalid/", false},
      {"http://evil.invalid/?h=127.0.0.1", false}, {"ftp://127.0.0.1/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

TEST(Http, JoinUrl) {
  // join_url puts exactly one slash between base and path, whether the base ends with one or the
  // path starts with one.
  EXPECT_EQ(join_url("https://h.invalid/auro/api", "error"), "https://h.invalid/auro/api/error");
  EXPECT_EQ(join_url("https://h.invalid/auro/api/", "/feedback"),
            "https://h.invalid/auro/api/feedback");
}

TEST(Http, JsonBodyErrorText) {
  HttpResponse empty;
  // A default response has an empty body, which does not parse as JSON; the error keeps a fixed
  // prefix callers can search for.
  auto res = json_body(empty);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().starts_with("error decoding response body: ")) << res.error();
}

TEST(HttpStream, ChunksAndKnownLength) {
  // 3 MiB plus 17 bytes is large enough to arrive in many chunks.
  std::string payload(3 * 1024 * 1024 + 17, '\0');
  // Multiplying by 31 and wrapping into char gives a varied byte pattern, NULs included, so a
  // dropped, repeated or reordered chunk changes the comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31);
  TestHttpServer srv([&](const Request&) {
    Response r;
    r.body = payload;
    return r;
  });
  std::string got;
  long status = 0;
  std::optional<std::uint64_t> length;
  int starts = 0;
  HttpStreamHandlers h{
      .on_start = [&](long s, std::optional<std::uint64_t> l) {
        ++starts;
        status = s;
        length = l;
        return true;
      },
      .on_chunk = [&](std::string_view c) {
        got.append(c);
        return true;
      },
      .should_abort = [] { return false; },
  };
  auto res = client().get_stream(srv.url("/big"), {}, h);
  ASSERT_TRUE(res.has_value()) << res.error();
  // on_start runs once, with the announced length, before any chunk.
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(length, payload.size());
  EXPECT_EQ(res->received, payload.size());
  EXPECT_TRUE(got == payload);
}

TEST(HttpStream, UnknownLengthAndEmptyBody) {
  TestHttpServer srv([](const Request& r) {
    auto resp = Response::text(200, r.path() == "/empty" ? "" : "abc");
    resp.send_length = r.path() != "/nolength";
    return resp;
  });
  // Starting at 99 proves that on_start wrote nullopt for the missing length instead of leaving
  // the variable alone.
  std::optional<std::uint64_t> length = 99;
  int starts = 0;
  HttpStreamHandlers h{.on_start = [&](long, std::optional<std::uint64_t> l) {
    ++starts;
    length = l;
    return true;
  }};
  auto res = client().get_stream(srv.url("/nolength"), {}, h);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_FALSE(length.has_value());
  EXPECT_EQ(res->received, 3u);
  auto empty = client().get_stream(srv.url("/empty"), {}, h);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(starts, 2);
  // An empty body that carries a length header reports a known length of 0, not an unknown one.
  EXPECT_EQ(length, 0u);
}

TEST(HttpStream, RedirectedStreamStartsOnceWithTheFinalResponse) {
  TestHttpServer srv([](const Request& r) {
    if (r.path() == "/a") {
      auto resp = Response::redirect(302, "/b");
      resp.body = "ignored";
      return resp;
    }
    return Response::text(200, "final");
  });
  std::vector<long> statuses;
  std::string got;
  HttpStreamHandlers h{.on_start =
                           [&](long s, std::optional<std::uint64_t>) {
                             statuses.push_back(s);
                             return true;
                           },
                       .on_chunk = [&](std::string_view c) {
                         got.append(c);
                         return true;
                       }};
  // https_only must be off for the client to follow a plain-http redirect on the loopback server.
  auto res = client({.https_only = false, .max_redirects = 2}).get_stream(srv.url("/a"), {}, h);
  ASSERT_TRUE(res.has_value()) << res.error();
  // The client consumes the 302 and its body: on_start sees only the final 200, and on_chunk never
  // receives the redirect's body.
  EXPECT_EQ(statuses, std::vector<long>{200});
  EXPECT_EQ(got, "final");
}

TEST(HttpStream, RefusingTheStartAborts) {
  TestHttpServer srv([](const Request&) { return Response::text(404, "nope"); });
  // on_start returns false for the 404, which stops the transfer with kHttpAborted instead of a
  // response.
  HttpStreamHandlers h{.on_start = [](long s, std::optional<std::uint64_t>) { return s == 200; }};
  auto res = client().get_stream(srv.url("/"), {}, h);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error(), kHttpAborted);
}

TEST(HttpStream, ChunkCallbackAborts) {
  TestHttpServer srv([](const Request&) { return Response::text(200, std::string(100'000, 'x')); });
  // Refusing the first chunk aborts the transfer the same way.
  HttpStreamHandlers h{.on_chunk = [](std::string_view) { return false; }};
  auto res = client().get_stream(srv.url("/"), {}, h);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error(), kHttpAborted);
}

TEST(HttpStream, AbortHookStopsAStalledTransfer) {
  TestHttpServer srv([](const Request&) {
    auto r = Response::text(200, std::string(1000, 'x'));
    r.pause_after = 10;
    r.pause = 30s;
    return r;
  });
  std::atomic<bool> stop{false};
  std::size_t seen = 0;
  HttpStreamHandlers h{.on_chunk =
                           [&](std::string_view c) {
                             seen += c.size();
                             stop = true;
                             return true;
                           },
                       .should_abort = [&] { return stop.load(); }};
  auto res = client().get_stream(srv.url("/"), {}, h);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error(), kHttpAborted);
  // Only the 10 bytes sent before the pause were delivered.
  EXPECT_EQ(seen, 10u);
}

TEST(HttpStream, LowSpeedGuardEndsAStall) {
  TestHttpServer srv([](const Request&) {
    auto r = Response::text(200, std::string(1000, 'x'));
    r.pause_after = 10;
    r.pause = 30s;
    return r;
  });
  HttpStreamHandlers h;
  // The low-speed limits end the transfer during the 30 s pause, after about 1 s of too little
  // progress, with an error that mentions too slow.
  auto res = client({.low_speed_bytes = 100, .low_speed_time = 1s}).get_stream(srv.url("/"), {}, h);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().find("too slow"), std::string::npos) << res.error();
}

TEST(HttpStream, ExceptionInACallbackComesBackAfterTheTransfer) {
  TestHttpServer srv([](const Request&) { return Response::text(200, "abc"); });
  HttpStreamHandlers h{.on_chunk = [](std::string_view) -> bool { throw std::runtime_error("mine"); }};
  auto c = client();
  // The callback's exception is held until the transfer has finished and is then rethrown to the
  // caller of get_stream.
  EXPECT_THROW((void)c.get_stream(srv.url("/"), {}, h), std::runtime_error);
  // The client stays usable.
  auto again = c.get(srv.url("/"));
  // A second request on the same client succeeds, so the rethrow left no stuck transfer behind.
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->body, "abc");
}

}  // namespace
}  // namespace auro
