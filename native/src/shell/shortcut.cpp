/*
 * Turns a Shortcut into keybinder accelerator text. The key code picks a key name, and each set
 * modifier bit adds a prefix, in a fixed order.
 */
#include "shell/shortcut.h"

namespace auro::shell {

std::optional<std::string> accelerator_of(const Shortcut& s) {
  static const char* const kPunctuation[] = {"grave", "backslash", "bracketleft", "bracketright",
                                             "comma"};
  std::string key;
  if (s.code <= 4) {
    key = kPunctuation[s.code];
  } else if (s.code <= 14) {
    // The digit is the offset from Digit0. For example, code 7 gives '0' + 2, which is "2".
    key = std::string(1, static_cast<char>('0' + (s.code - key::kDigit0)));
  } else if (s.code == 15) {
    key = "equal";
  } else if (s.code >= key::kKeyA && s.code <= key::kKeyZ) {
    key = std::string(1, static_cast<char>('a' + (s.code - key::kKeyA)));
  } else {
    // Codes 16 to 18 (the Intl keys) and any code above 44 have no name here.
    return std::nullopt;
  }
  std::string accel;
  // The prefixes follow this order whatever the bit values. For example, Ctrl+Alt+J (modifiers 9,
  // code 28) gives "<Ctrl><Alt>j".
  if (s.modifiers & modifier::kControl) accel += "<Ctrl>";
  if (s.modifiers & modifier::kAlt) accel += "<Alt>";
  if (s.modifiers & modifier::kShift) accel += "<Shift>";
  if (s.modifiers & modifier::kSuper) accel += "<Super>";
  if (s.modifiers & modifier::kMeta) accel += "<Meta>";
  return accel + key;
}

}  // namespace auro::shell
