// Global hotkeys as the global-shortcut plugin describes them: modifier bits
// and key codes numbered in the order of the W3C UI Events `code` values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace auro::shell {

namespace modifier {
inline constexpr std::uint32_t kAlt = 1;
inline constexpr std::uint32_t kControl = 8;
inline constexpr std::uint32_t kMeta = 1u << 6;
inline constexpr std::uint32_t kShift = 1u << 9;
inline constexpr std::uint32_t kSuper = 1u << 13;
}  // namespace modifier

// Key codes: Backquote 0, Backslash 1, BracketLeft 2, BracketRight 3, Comma 4,
// Digit0..Digit9 5..14, Equal 15, IntlBackslash 16, IntlRo 17, IntlYen 18,
// KeyA..KeyZ 19..44.
namespace key {
inline constexpr std::uint32_t kBackquote = 0;
inline constexpr std::uint32_t kDigit0 = 5;
inline constexpr std::uint32_t kKeyA = 19;
inline constexpr std::uint32_t kKeyJ = 28;
inline constexpr std::uint32_t kKeyZ = 44;
}  // namespace key

struct Shortcut {
  std::uint32_t modifiers = 0;
  std::uint32_t code = 0;

  // modifiers << 16 | code: Ctrl+Backquote = 0x80000, Ctrl+Alt+J = 0x9001c.
  std::uint32_t id() const { return (modifiers << 16) | code; }
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// The X11 accelerator text for keybinder ("<Ctrl><Alt>j", "<Ctrl>grave");
// nothing for a key code this mapping does not know.
std::optional<std::string> accelerator_of(const Shortcut& s);

}  // namespace auro::shell
