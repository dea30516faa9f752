/*
 * Tests version ordering and manifest reading. For ascending pairs, compare_versions over parsed
 * semantic versions must give a strict order in both directions, and it must give equality when
 * two versions differ only in build metadata. parse_manifest must take the linux-x86_64 package
 * and the optional notes and publish time out of the JSON, or refuse with one fixed message for
 * each fault. Versions reach the comparison only through config::parse_semver, so any text it
 * rejects is never ordered.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "updater/version_order.h"

namespace auro::updater {
namespace {

TEST(VersionOrder, OrdersPairsAsSemanticVersioningDoes) {
  struct Case {
    const char* older;
    const char* newer;
  };
  // Each pair strictly ascending; the list follows semver's own ordering examples.
  const Case cases[] = {
      {"0.1.16", "0.1.17"},
      {"0.1.16", "0.2.0"},
      {"0.1.16", "1.0.0"},
      {"0.1.9", "0.1.10"},
      {"1.9.0", "1.10.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"0.1.17-rc.1", "0.1.17"},
      {"0.1.16", "0.1.17-rc.1"},
      {"1.0.0-2", "1.0.0-10"},
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
      {"1.0.0-9", "1.0.0-a"},
      {"1.0.0-Z", "1.0.0-a"},
  };
  // Each pair is checked in both directions, so a comparator that always answered "less" would
  // fail.
  for (const Case& c : cases) {
    const auto a = config::parse_semver(c.older);
    const auto b = config::parse_semver(c.newer);
    ASSERT_TRUE(a && b) << c.older << " " << c.newer;
    EXPECT_EQ(compare_versions(*a, *b), std::strong_ordering::less) << c.older << " < " << c.newer;
    EXPECT_EQ(compare_versions(*b, *a), std::strong_ordering::greater)
        << c.newer << " > " << c.older;
  }
  // Numeric pre-release parts with a leading zero are not versions, so such a
  // version is never compared (and found equal to the one without the zero).
  for (const char* bad : {"1.0.0-01", "1.0.0-rc.01", "1.0.0-00", "1.0.0-alpha.007+b"}) {
    EXPECT_FALSE(config::parse_semver(bad)) << bad;
  }
  // Only purely numeric pre-release parts are refused for a leading zero: "01a" is alphanumeric,
  // and build metadata such as "+01" is not held to that rule.
  for (const char* good : {"1.0.0-0", "1.0.0-0a", "1.0.0-rc.0", "1.0.0-01a", "1.0.0+01"}) {
    EXPECT_TRUE(config::parse_semver(good)) << good;
  }
  // Build metadata plays no part in the order, so versions that differ only after '+' compare
  // equal.
  const char* equal[][2] = {
      {"0.1.16", "0.1.16"}, {"0.1.16+b1", "0.1.16+b2"}, {"1.0.0-rc.1+x", "1.0.0-rc.1"}};
  for (const auto& e : equal) {
    EXPECT_EQ(compare_versions(*config::parse_semver(e[0]), *config::parse_semver(e[1])),
              std::strong_ordering::equal)
        << e[0] << " = " << e[1];
  }
}

// The manifest's other platforms are ignored; only the linux-x86_64 url and signature are taken.
TEST(Manifest, ReadsTheLinuxEntryAndTheOptionalTexts) {
  const auto m = parse_manifest(
      R"({"version":"0.1.17-rc.1+b5","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://x/w.exe","signature":"w"},
                 "linux-x86_64":{"url":"https://x/jvw-auro-0.1.17-linux-x86_64.tar.gz","signature":"c2ln"}}})");
  ASSERT_TRUE(m) << m.error();
  // text() returns the version as written, pre-release and build parts included.
  EXPECT_EQ(m->version.text(), "0.1.17-rc.1+b5");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(m->url, "https://x/jvw-auro-0.1.17-linux-x86_64.tar.gz");
  EXPECT_EQ(m->signature, "c2ln");

  // The upper-case "HTTPS" scheme is accepted, so the https check ignores case. Without notes or
  // pub_date, both optional fields stay empty.
  const auto bare = parse_manifest(
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"HTTPS://x/p","signature":"s"}}})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
}

TEST(Manifest, RefusesBrokenManifestsWithATextSayingWhy) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The cases fix the order of the checks: version before platforms, and notes before platforms.
  // An empty signature counts as missing, and deep nesting gets its own message rather than the
  // JSON error.
  const Case cases[] = {
      {"not json", "the update manifest is not valid JSON"},
      {"", "the update manifest is not valid JSON"},
      {R"(["0.1.17"])", "the update manifest is not a JSON object"},
      {R"({"platforms":{}})", "the update manifest has no version"},
      {R"({"version":"v0.1.17","platforms":{}})",
       "the update manifest's version is not a semantic version: v0.1.17"},
      {R"({"version":"0.1.17-01","platforms":{}})",
       "the update manifest's version is not a semantic version: 0.1.17-01"},
      {R"({"version":"0.1.17"})", "the update manifest has no platforms"},
      {R"({"version":"0.1.17","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})",
       "the update manifest has no package for linux-x86_64"},
      {R"({"version":"0.1.17","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "the update manifest has no linux-x86_64 url"},
      {R"({"version":"0.1.17","platforms":{"linux-x86_64":{"url":"https://x/p"}}})",
       "the update manifest has no linux-x86_64 signature"},
      {R"({"version":"0.1.17","platforms":{"linux-x86_64":{"url":"https://x/p","signature":""}}})",
       "the update manifest has no linux-x86_64 signature"},
      {R"({"version":"0.1.17","platforms":{"linux-x86_64":{"url":"http://x/p","signature":"s"}}})",
       "the update package address is not https: http://x/p"},
      {R"({"version":"0.1.17","notes":5,"platforms":{}})",
       "the update manifest's notes is not a text"},
      {R"({"version":"0.1.17","notes":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],"platforms":{}})",
       "the update manifest nests too deeply"},
  };
  for (const Case& c : cases) {
    const auto m = parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    // Error texts are compared whole, not as substrings.
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace auro::updater
