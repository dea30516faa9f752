// The default window icon, which is also the tray icon: 32 × 32 pixels, 8-bit
// RGBA, rows from the top, 4,096 bytes of static data. Generated at build time.
#pragma once

#include <cstdint>
#include <span>

namespace auro::config {

inline constexpr int kDefaultIconSize = 32;
std::span<const std::uint8_t> default_icon_rgba();

}  // namespace auro::config
