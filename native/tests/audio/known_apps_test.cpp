/*
 * Runs a table of executable names through known_app, which maps a name to a key, a display name
 * and a voice flag. The rows show that matching ignores ASCII case and that several executable
 * variants share one key. The bare name must match exactly: a path, a trailing space or a
 * non-ASCII capital gives no match. A last test expects the build check to report success in this
 * build.
 */
#include "audio/known_apps.h"

#include <gtest/gtest.h>

#include "audio/build_check.h"

namespace auro {
namespace {

TEST(KnownApps, Table) {
  struct Case {
    const char* exe;
    const char* key;  // nullptr: unknown
    const char* name;
    bool voice;
  } cases[] = {
      {"Discord.exe", "discord", "Discord", true},
      {"DISCORD.EXE", "discord", "Discord", true},
      {"discord.exe", "discord", "Discord", true},
      {"DiscordCanary.exe", "discord", "Discord", true},
      {"DiscordPTB.exe", "discord", "Discord", true},
      {"Discord", "discord", "Discord", true},  // the Linux executable
      {"msedgewebview2.exe", "edge", "Microsoft Edge", false},
      {"msedge.exe", "edge", "Microsoft Edge", false},
      {"browser.exe", "yandex", "Яндекс Браузер", false},
      {"ts3client_win64.exe", "ts3", "TeamSpeak 3", true},
      {"ts3client_win32.exe", "ts3", "TeamSpeak 3", true},
      {"ts3client_linux_amd64", "ts3", "TeamSpeak 3", true},
      {"teamspeak.exe", "ts", "TeamSpeak", true},
      {"Teams.exe", "teams", "Microsoft Teams", true},
      {"ms-teams.exe", "teams", "Microsoft Teams", true},
      {"telegram-desktop", "telegram", "Telegram", true},
      {"skypeforlinux", "skype", "Skype", true},
      {"firefox-esr", "firefox", "Firefox", false},
      {"whatsapp.root.exe", "whatsapp", "WhatsApp", true},
      {"", nullptr, nullptr, false},
      {"C:\\Discord.exe", nullptr, nullptr, false},
      {"/usr/bin/discord", nullptr, nullptr, false},
      {"discord.exe ", nullptr, nullptr, false},
      {"DİSCORD.EXE", nullptr, nullptr, false},  // no Unicode folding
      {"game.exe", nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    auto got = known_app(c.exe);
    // Rows without a key only check that there is no match; their name and voice columns are not
    // compared.
    if (!c.key) {
      EXPECT_FALSE(got.has_value()) << c.exe;
      continue;
    }
    // ASSERT ends the test here on a missing match, so got-> below never reads an empty optional.
    ASSERT_TRUE(got.has_value()) << c.exe;
    EXPECT_EQ(got->key, c.key) << c.exe;
    EXPECT_EQ(got->name, c.name) << c.exe;
    EXPECT_EQ(got->voice, c.voice) << c.exe;
  }
}

// windows_build_ok is expected to return true in this build.
TEST(BuildCheck, AlwaysTrueOnLinux) { EXPECT_TRUE(windows_build_ok()); }

}  // namespace
}  // namespace auro
