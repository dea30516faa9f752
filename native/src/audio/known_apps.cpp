/*
 * Maps bare executable file names to the program they belong to through a fixed table. known_app
 * lowers the ASCII letters of the name and returns the first row whose name then matches exactly.
 * Any other name, including an empty one, gives nothing.
 */
#include "audio/known_apps.h"

#include <array>
#include <string>

namespace auro {
namespace {

// One table entry; several rows may carry the same KnownApp, so all of a program's executables
// share its key and shown name.
struct Row {
  std::string_view exe;
  KnownApp app;
};

// Each constant is a key, a shown name and a voice flag; the first ten are voice programs and the
// last five are not.
constexpr KnownApp kZoom{"zoom", "Zoom", true};
constexpr KnownApp kSteam{"steam", "Steam", true};
constexpr KnownApp kTeams{"teams", "Microsoft Teams", true};
constexpr KnownApp kSkype{"skype", "Skype", true};
constexpr KnownApp kMumble{"mumble", "Mumble", true};
constexpr KnownApp kDiscord{"discord", "Discord", true};
constexpr KnownApp kTelegram{"telegram", "Telegram", true};
constexpr KnownApp kWhatsApp{"whatsapp", "WhatsApp", true};
constexpr KnownApp kTs{"ts", "TeamSpeak", true};
constexpr KnownApp kTs3{"ts3", "TeamSpeak 3", true};
constexpr KnownApp kOpera{"opera", "Opera", false};
constexpr KnownApp kChrome{"chrome", "Google Chrome", false};
constexpr KnownApp kEdge{"edge", "Microsoft Edge", false};
constexpr KnownApp kFirefox{"firefox", "Firefox", false};
constexpr KnownApp kYandex{"yandex", "Яндекс Браузер", false};

// Lower-case executable file names. The first block is the Windows builds;
// the second the executables the same programs install on Linux.
constexpr std::array kRows{
    Row{"zoom.exe", kZoom},
    Row{"steam.exe", kSteam},
    Row{"steamwebhelper.exe", kSteam},
    Row{"teams.exe", kTeams},
    Row{"ms-teams.exe", kTeams},
    Row{"skype.exe", kSkype},
    Row{"mumble.exe", kMumble},
    Row{"discord.exe", kDiscord},
    Row{"discordptb.exe", kDiscord},
    Row{"discordcanary.exe", kDiscord},
    Row{"telegram.exe", kTelegram},
    Row{"whatsapp.exe", kWhatsApp},
    Row{"whatsapp.root.exe", kWhatsApp},
    Row{"teamspeak.exe", kTs},
    Row{"ts3client_win64.exe", kTs3},
    Row{"ts3client_win32.exe", kTs3},
    Row{"opera.exe", kOpera},
    Row{"chrome.exe", kChrome},
    Row{"msedge.exe", kEdge},
    Row{"msedgewebview2.exe", kEdge},
    Row{"firefox.exe", kFirefox},
    Row{"browser.exe", kYandex},

    Row{"zoom", kZoom},
    Row{"zoom.real", kZoom},
    Row{"steam", kSteam},
    Row{"steamwebhelper", kSteam},
    Row{"teams", kTeams},
    Row{"skypeforlinux", kSkype},
    Row{"mumble", kMumble},
    Row{"discord", kDiscord},
    Row{"discordptb", kDiscord},
    Row{"discordcanary", kDiscord},
    Row{"telegram-desktop", kTelegram},
    Row{"telegram", kTelegram},
    Row{"teamspeak", kTs},
    Row{"ts3client_linux_amd64", kTs3},
    Row{"ts3client_linux_x86", kTs3},
    Row{"opera", kOpera},
    Row{"chrome", kChrome},
    Row{"msedge", kEdge},
    Row{"firefox", kFirefox},
    Row{"firefox-esr", kFirefox},
    Row{"firefox-bin", kFirefox},
    Row{"yandex_browser", kYandex},
};

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<KnownApp> known_app(std::string_view exe) {
  // An empty name is rejected before any lookup.
  if (exe.empty()) return std::nullopt;
  const std::string lower = ascii_lower(exe);
  // A linear scan over the table; names that differ in anything but ASCII case, such as a folder
  // prefix, do not match.
  for (const auto& row : kRows)
    if (row.exe == lower) return row.app;
  return std::nullopt;
}

}  // namespace auro
