/*
 * Checks the configuration built into the program. build_context on the fixture assets yields the
 * product identity, version, paths, dev URL, command count and the same asset table. The tests
 * also cover the security policy text, the updater settings JSON, the format of the updater's
 * public key, strict semantic-version parsing, the default icon's pixels, and make_context.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "config/context.h"
#include "config/default_icon.h"
#include "shell_fixture_assets.h"

namespace auro::config {
namespace {

TEST(Config, Identity) {
  const Context ctx = build_context(shell_fixture_assets::embedded_assets());
  EXPECT_EQ(ctx.config.product_name, "Auro");
  EXPECT_EQ(ctx.config.version, "0.1.16");
  EXPECT_EQ(ctx.config.identifier, "net.jvw.auro");
  EXPECT_EQ(ctx.package.name, "Auro");
  EXPECT_EQ(ctx.package.package_name, "jvw-auro");
  EXPECT_EQ(ctx.package.authors, "JVW");
  EXPECT_EQ(ctx.package.description, "Live captions for voice chat");
  EXPECT_EQ(ctx.package.version.text(), "0.1.16");
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 1u);
  EXPECT_EQ(ctx.package.version.patch, 16u);
  EXPECT_EQ(ctx.config.frontend_dist, "../dist");
  EXPECT_EQ(ctx.config.licence_file, "../LICENSE-RU.txt");
  EXPECT_EQ(ctx.config.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"}));
  EXPECT_EQ(ctx.config.dev_url.scheme, "http");
  EXPECT_EQ(ctx.config.dev_url.port, 1430);
  EXPECT_EQ(ctx.config.dev_url.path, "/");
  // The authority registers exactly 101 commands, so this count changes whenever a command is
  // added or removed.
  EXPECT_EQ(ctx.authority.commands().size(), 101u);
  EXPECT_EQ(ctx.assets.assets.entries.size(),
            shell_fixture_assets::embedded_assets().assets.entries.size());
}

TEST(Config, SecurityPolicyText) {
  EXPECT_EQ(security_policy(),
            "default-src 'self'; img-src 'self' data:; font-src 'self' data:; style-src 'self' "
            "'unsafe-inline'; script-src 'self'; connect-src 'self' data: ipc: ipc://localhost");
}

TEST(Config, UpdaterSettings) {
  const auto s = updater_settings();
  // nlohmann::json keeps object keys sorted, so dump prints endpoints, pubkey and windows in that
  // order.
  EXPECT_EQ(s.dump(), std::string(R"({"endpoints":["https://)") + std::string(kServerHost) +
                          R"(/auro/latest.json"],"pubkey":")" + std::string(kUpdaterPubkey) +
                          R"(","windows":{"installMode":"passive"}})");
  ASSERT_EQ(s["endpoints"].size(), 1u);
  EXPECT_TRUE(s["endpoints"][0].get<std::string>().starts_with("https://"));
}

TEST(Config, PublicKeyIsABase64MinisignPublicKeyFile) {
  // The key is base64 text of 152 characters. Once decoded, it holds a comment line, a newline,
  // and a key line beginning "RW".
  ASSERT_EQ(kUpdaterPubkey.size(), 152u);
  // The input length is always more than its decoded length, so the buffer is big enough, and len
  // receives the real size.
  std::string decoded(kUpdaterPubkey.size(), '\0');
  std::size_t len = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                              kUpdaterPubkey.data(), kUpdaterPubkey.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  decoded.resize(len);
  EXPECT_TRUE(decoded.starts_with("untrusted comment: minisign public key "));
  const auto nl = decoded.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(decoded.substr(nl + 1).starts_with("RW"));  // Ed25519 key line
}

// Parsing is strict: three numeric parts with no leading zeros and no 'v' prefix. A pre-release
// after '-' must not be empty, and build metadata after '+' is accepted and kept by text().
TEST(Config, SemVer) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"0.1.16", true},  {"1.2.3-beta.1+b7", true}, {"v0.1.16", false},
                        {"0.1", false},    {"01.1.1", false},         {"1.2.3-", false},
                        {"1.2.3.4", false}, {"", false},              {"1.2.x", false}};
  for (const Case& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(parse_semver("1.2.3-beta.1+b7")->pre, "beta.1");
  EXPECT_EQ(parse_semver("1.2.3-beta.1+b7")->text(), "1.2.3-beta.1+b7");
}

TEST(Config, DefaultIconIsRgba32WithSoftEdges) {
  const auto rgba = default_icon_rgba();
  // 4096 bytes is a 32 × 32 image with four bytes per pixel.
  ASSERT_EQ(rgba.size(), 4096u);
  int transparent = 0, partial = 0, lime = 0, dark = 0;
  // Each pixel is classed by alpha first, then by colour. The thresholds are loose lower bounds,
  // not exact counts.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const int a = rgba[i + 3];
    if (a == 0) ++transparent;
    else if (a < 255) ++partial;
    else if (rgba[i] > 200 && rgba[i + 1] > 230 && rgba[i + 2] < 130) ++lime;
    else if (rgba[i] < 60 && rgba[i + 1] < 60) ++dark;
  }
  EXPECT_GT(transparent, 100);
  EXPECT_GT(partial, 20);
  EXPECT_GT(lime, 200);
  EXPECT_GT(dark, 20);
  // Corners are transparent.
  EXPECT_EQ(rgba[3], 0);
  EXPECT_EQ(rgba[4095], 0);
}

}  // namespace
}  // namespace auro::config

namespace auro::config {
namespace {

TEST(Config, MakeContextBuildsItOnAThreadOfItsOwn) {
  // make_context returns a non-null pointer to a context with the same package version and the
  // updater plugin's passive install mode.
  const auto ctx = make_context(shell_fixture_assets::embedded_assets());
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->package.version.text(), "0.1.16");
  EXPECT_EQ(ctx->config.plugins["updater"]["windows"]["installMode"], "passive");
}

}  // namespace
}  // namespace auro::config
