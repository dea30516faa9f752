/*
 * Tests the embedded asset tables and serve_asset, using a small fixture table and the embedded
 * web assets. Lookups match exact paths. Request paths are decoded and mapped to keys, and
 * anything unknown or undecodable falls back to /index.html. HTML pages get a CSP header built
 * from a base policy plus the table's script hashes. HandTable builds a table from raw brotli
 * streams through build_phf, so broken streams can be served.
 */
#include "shell/asset_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>

#include "shell_fixture_assets.h"
#include "web_assets.h"

namespace auro::shell {
namespace {

// This is the base policy passed to serve_asset. Its script-src holds only 'self', so any hash in
// a served header was added by serve_asset.
const std::string kPolicy =
    "default-src 'self'; img-src 'self' data:; font-src 'self' data:; style-src 'self' "
    "'unsafe-inline'; script-src 'self'; connect-src 'self' data: ipc: ipc://localhost";

std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Builds the CSP source for a byte string: a SHA-256 digest, encoded as standard padded base64 and
// wrapped as 'sha256-...'. The buffer size includes the terminating NUL that libsodium writes,
// where the string concatenation stops.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

const AssetTable& fixture() { return shell_fixture_assets::embedded_assets(); }

// Every stored path must be found by find and return bytes through get, so the hash layout sends
// each key to its own entry.
TEST(AssetMap, EveryKeyFindsItsOwnEntry) {
  for (const auto* table : {&fixture(), &web_assets::embedded_assets()}) {
    ASSERT_FALSE(table->assets.entries.empty());
    for (const AssetEntry& e : table->assets.entries) {
      const AssetEntry* found = table->assets.find(e.path);
      ASSERT_NE(found, nullptr) << e.path;
      EXPECT_EQ(found->path, e.path);
      EXPECT_TRUE(table->get(e.path)) << e.path;
    }
  }
}

// Lookup is exact: an upper-cased path, a path without its leading slash, an empty string and a
// trailing slash are all misses.
TEST(AssetMap, WrongCaseOrMissingSlashIsNotFound) {
  for (const AssetEntry& e : fixture().assets.entries) {
    std::string upper(e.path);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ(fixture().assets.find(upper), nullptr) << upper;
    EXPECT_EQ(fixture().assets.find(e.path.substr(1)), nullptr) << e.path;
  }
  EXPECT_EQ(fixture().assets.find(""), nullptr);
  EXPECT_EQ(fixture().assets.find("/index.html/"), nullptr);
}

TEST(AssetMap, FixtureHoldsTheExpectedFiles) {
  std::vector<std::string> keys;
  for (const AssetEntry& e : fixture().assets.entries) keys.emplace_back(e.path);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/style.css", "/assets/test.js", "/index.html",
                                            "/lib/ipc.js", "/notice.html"}));
}

// Traced cases: "" and "/" map to the index, and "/notice" and "/notice/" try .html. %79 decodes
// to 'y'. A dangling '%' stays literal, which leaves a missing key. "/%2Fnotice" decodes to
// "//notice", which is also missing, so both fall back to the index, as do unknown paths and wrong
// case.
TEST(AssetServer, RequestPaths) {
  struct Case {
    std::string request, key;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/notice", "/notice.html"},
      {"/notice/", "/notice.html"},
      {"/notice.html", "/notice.html"},
      {"/assets/st%79le.css", "/assets/style.css"},
      {"/assets/style.css%", "/index.html"},
      {"/missing.js", "/index.html"},
      {"/Notice.html", "/index.html"},
      {"/lib/ipc.js", "/lib/ipc.js"},
      {"/%2Fnotice", "/index.html"},
  };
  for (const Case& c : cases) {
    auto served = serve_asset(fixture(), kPolicy, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
  }
}

// Only HTML responses carry a csp value; scripts get none. An unknown extension is served as
// application/octet-stream.
TEST(AssetServer, ContentTypesAndPolicyOnlyOnPages) {
  auto page = serve_asset(fixture(), kPolicy, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_TRUE(page->csp);
  auto script = serve_asset(fixture(), kPolicy, "/assets/test.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_FALSE(script->csp);
  auto style = serve_asset(fixture(), kPolicy, "/assets/style.css");
  ASSERT_TRUE(style);
  EXPECT_EQ(style->content_type, "text/css");
  EXPECT_EQ(content_type_for("/assets/x.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/x.bin"), "application/octet-stream");
}

// The fixture has two scripts. Their hashes are added to script-src in table order after 'self',
// and every other directive stays exactly as given.
TEST(AssetServer, PolicyHeaderIsExact) {
  auto page = serve_asset(fixture(), kPolicy, "/notice");
  ASSERT_TRUE(page);
  ASSERT_EQ(fixture().script_hashes.size(), 2u);
  const std::string expected =
      "default-src 'self'; img-src 'self' data:; font-src 'self' data:; style-src 'self' "
      "'unsafe-inline'; script-src 'self' " +
      std::string(fixture().script_hashes[0].value) + " " +
      std::string(fixture().script_hashes[1].value) +
      "; connect-src 'self' data: ipc: ipc://localhost";
  EXPECT_EQ(*page->csp, expected);
}

// csp_header splits on ';', trims each directive, drops empty ones and joins them again with "; ".
// Hashes are added only to a directive named exactly script-src, so script-src-elem is left alone,
// and with no hashes the policy comes back unchanged.
TEST(AssetServer, CspHeaderKeepsOrderAndTrims) {
  const std::vector<std::string_view> hashes = {"'sha256-A='", "'sha256-B='"};
  EXPECT_EQ(csp_header("script-src 'self';default-src 'none' ;  ", hashes),
            "script-src 'self' 'sha256-A=' 'sha256-B='; default-src 'none'");
  EXPECT_EQ(csp_header("script-src-elem 'self'", hashes), "script-src-elem 'self'");
  EXPECT_EQ(csp_header(kPolicy, {}), kPolicy);
}

// script_hashes follow the sorted .js paths. Each must equal the hash of the bytes that get
// returns, so the policy permits exactly the scripts that are served.
TEST(AssetServer, ScriptHashesAreTheSha256OfTheServedBytesInPathOrder) {
  for (const auto* table : {&fixture(), &web_assets::embedded_assets()}) {
    std::vector<std::string> scripts;
    for (const AssetEntry& e : table->assets.entries) {
      if (e.path.ends_with(".js")) scripts.emplace_back(e.path);
    }
    std::sort(scripts.begin(), scripts.end());
    ASSERT_EQ(scripts.size(), table->script_hashes.size());
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      auto bytes = table->get(scripts[i]);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(table->script_hashes[i].value, sha256_source(*bytes)) << scripts[i];
      EXPECT_EQ(table->script_hashes[i].kind, CspHashKind::Script);
    }
  }
}

TEST(AssetServer, ServedBytesAreTheSourceFile) {
  auto served = serve_asset(fixture(), kPolicy, "/assets/style.css");
  ASSERT_TRUE(served);
  // The served bytes are the decompressed source text, not the stored stream.
  EXPECT_TRUE(text_of(served->bytes).starts_with("body { background: rgb(11, 13, 12);"));
}

// The web table holds 24 .woff2 files in all. Each named font must exist and begin with the woff2
// signature "wOF2".
TEST(WebAssets, PageFontsAreEmbeddedUnderTheirNames) {
  const char* fonts[] = {
      "/assets/onest-cyrillic-ext-wght-normal-DOFToQv1.woff2",
      "/assets/onest-latin-wght-normal-Dun_Rd-l.woff2",
      "/assets/nunito-latin-wght-normal-BzFMHfZw.woff2",
      "/assets/rubik-arabic-wght-normal-CGnJ-sf6.woff2",
      "/assets/Unbounded-500-cyrillic-C627f1f8.woff2",
      "/assets/Manrope-400-latin-DHIcAJRg.woff2",
      "/assets/JetBrainsMono-400-latin-6fWv1k7M.woff2",
  };
  const auto& table = web_assets::embedded_assets();
  std::size_t woff2 = 0;
  for (const AssetEntry& e : table.assets.entries) woff2 += e.path.ends_with(".woff2");
  EXPECT_EQ(woff2, 24u);
  for (const char* f : fonts) {
    auto bytes = table.get(f);
    ASSERT_TRUE(bytes) << f;
    EXPECT_EQ(text_of(*bytes).substr(0, 4), "wOF2") << f;
  }
}

// Every absolute reference in the embedded pages, style sheets and scripts
// (src, href, url(), import) names an embedded file, so nothing a page asks
// for falls back to the index page.
TEST(WebAssets, EveryReferenceResolves) {
  // There are four alternatives, each with one capture: a src or href value, a url() with an
  // optional quote, a static import from "...", and a dynamic import("..."). Only paths starting
  // with '/' match, and a capture stops at a quote, a query '?' or a fragment '#'.
  const std::regex reference(R"re((?:src|href)="(/[^"?#]*)|url\("?(/[^")?#]*)|from "(/[^"]*)"|import\("(/[^"]*)")re");
  for (const auto* table : {&web_assets::embedded_assets(), &fixture()}) {
    std::size_t found = 0;
    for (const AssetEntry& e : table->assets.entries) {
      if (!(e.path.ends_with(".html") || e.path.ends_with(".css") || e.path.ends_with(".js"))) continue;
      const std::string text = text_of(*table->get(e.path));
      for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
        std::string target;
        // Only the alternative that matched has a non-empty group, so the first non-empty group is
        // the path.
        for (std::size_t g = 1; g < it->size() && target.empty(); ++g) target = (*it)[g].str();
        EXPECT_NE(table->assets.find(target), nullptr) << e.path << " refers to " << target;
        ++found;
      }
    }
    // The fixture page refers to its style sheet, script and the bridge at least.
    EXPECT_GE(found, 3u);
  }
}

// A table built here, so that one stream can be corrupted on purpose.
struct HandTable {
  std::vector<std::string> keys;
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<AssetEntry> entries;
  PhfLayout layout;
  AssetTable table;

  explicit HandTable(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files) {
    for (auto& [k, s] : files) {
      keys.push_back(k);
      streams.push_back(std::move(s));
    }
    layout = *build_phf(keys);
    // build_phf returns order, the input slot for each table position. Entries are laid out in
    // that order so that the layout's hash_key and pairs index them correctly.
    for (std::size_t slot : layout.order) entries.push_back({keys[slot], streams[slot]});
    table.assets = {layout.hash_key, layout.pairs, entries};
  }
};

std::vector<std::uint8_t> brotli(std::string_view text) {
  // Sizes the buffer from BrotliEncoderMaxCompressedSize plus a margin. size goes in as the
  // capacity and comes back as the written length, which trims the vector.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// A truncated stream, random bytes and a stream with a byte after its end all fail to decode, so
// each falls through to /index.html. That includes "/page", which maps to the broken /page.html.
TEST(AssetServer, CorruptStreamFallsThrough) {
  auto corrupt = brotli("<p>page</p>");
  corrupt.resize(corrupt.size() / 2);
  HandTable t({{"/index.html", brotli("<p>index</p>")},
               {"/page.html", corrupt},
               {"/junk.css", {0xff, 0xff, 0xff}},
               {"/extra.css", [] {
                  auto s = brotli("a{}");
                  s.push_back(0);  // bytes after the end of the stream
                  return s;
                }()}});
  for (const char* request : {"/page.html", "/page", "/junk.css", "/extra.css"}) {
    auto served = serve_asset(t.table, kPolicy, request);
    ASSERT_TRUE(served) << request;
    EXPECT_EQ(served->key, "/index.html") << request;
    EXPECT_EQ(text_of(served->bytes), "<p>index</p>");
  }
}

// With the index stream broken as well, an unknown path fails with an error naming the path
// without its leading slash, and "/" fails naming index.html. A healthy asset is still served.
TEST(AssetServer, FailsOnlyWhenIndexIsMissingToo) {
  auto broken = brotli("<p>index</p>");
  broken[0] ^= 0xff;
  HandTable t({{"/index.html", broken}, {"/a.css", brotli("a{}")}});
  auto served = serve_asset(t.table, kPolicy, "/nothing/here");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "asset not found: nothing/here");
  ASSERT_TRUE(serve_asset(t.table, kPolicy, "/a.css"));
  EXPECT_EQ(serve_asset(t.table, kPolicy, "/").error(), "asset not found: index.html");
}

// Decoding works byte by byte, so %D0%BF gives two raw bytes. Invalid or incomplete escapes stay
// as literal text.
TEST(AssetServer, PercentDecoding) {
  EXPECT_EQ(percent_decode("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode("%D0%BF"), "\xD0\xBF");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("100%"), "100%");
}

}  // namespace
}  // namespace auro::shell
