// Paints the application's icon: a lime speech bubble with five dark sound
// bars, on a transparent background, with soft edges. Deterministic: the same
// size always gives the same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace auro::tools {

// size × size pixels, 8-bit RGBA, rows from the top (size * size * 4 bytes).
std::vector<std::uint8_t> paint_icon(int size);

}  // namespace auro::tools
