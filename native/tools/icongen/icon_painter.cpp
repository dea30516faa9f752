/*
 * Rasterises the icon by supersampling: each pixel is tested at 6 × 6 points against a rounded
 * speech-bubble shape and five rounded bars on a 32-unit canvas. The share of points inside the
 * bubble becomes the alpha, and the bubble-only and bar shares blend a lime and a dark colour,
 * divided by alpha so the colour is not premultiplied.
 */
#include "icon_painter.h"

#include <algorithm>
#include <cmath>

namespace auro::tools {
namespace {

// Shapes are drawn on a 32-unit canvas and scaled.
bool in_round_rect(double x, double y, double x0, double y0, double x1, double y1, double r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  // Clamping to the rectangle shrunk by r finds the nearest point of its straight core, and a
  // point in a corner must lie within r of it: (2.5, 4) against the bubble's corner clamps to (9,
  // 10.5), and 42.25 + 42.25 > 42.25, so it is outside.
  const double cx = std::clamp(x, x0 + r, x1 - r);
  const double cy = std::clamp(y, y0 + r, y1 - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool in_triangle(double x, double y, double ax, double ay, double bx, double by, double cx,
                 double cy) {
  const auto side = [&](double px, double py, double qx, double qy) {
    return (x - qx) * (py - qy) - (px - qx) * (y - qy);
  };
  const double d1 = side(ax, ay, bx, by), d2 = side(bx, by, cx, cy), d3 = side(cx, cy, ax, ay);
  // Points on the same side of all three edges are inside, whichever way the corners wind; a zero
  // counts as neither side, so the edges are included.
  const bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

bool in_bubble(double x, double y) {
  return in_round_rect(x, y, 2.5, 4.0, 29.5, 23.5, 6.5) ||
         in_triangle(x, y, 8.0, 21.0, 8.0, 29.0, 15.5, 21.0);
}

bool in_bar(double x, double y) {
  static constexpr double kHalfHeights[] = {2.5, 4.5, 6.5, 4.5, 2.5};
  for (int i = 0; i < 5; ++i) {
    const double cx = 8.0 + 4.0 * i;
    if (in_round_rect(x, y, cx - 1.1, 13.75 - kHalfHeights[i], cx + 1.1, 13.75 + kHalfHeights[i],
                      1.1)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::uint8_t> paint_icon(int size) {
  constexpr int kSamples = 6;  // per axis, for the soft edges
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
  const double scale = 32.0 / size;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int bubble = 0, bar = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (px + (sx + 0.5) / kSamples) * scale;
          const double y = (py + (sy + 0.5) / kSamples) * scale;
          if (!in_bubble(x, y)) continue;
          ++bubble;
          if (in_bar(x, y)) ++bar;
        }
      }
      const double total = kSamples * kSamples;
      const double lime = (bubble - bar) / total, dark = bar / total, alpha = bubble / total;
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
      // The buffer starts zeroed, so skipping leaves a fully transparent pixel.
      if (alpha <= 0) continue;
      // Colour averaged over the covered samples only, so edges keep their hue.
      const auto mix = [&](double l, double d) {
        return static_cast<std::uint8_t>(std::lround((lime * l + dark * d) / alpha));
      };
      p[0] = mix(232, 17);
      p[1] = mix(255, 20);
      p[2] = mix(94, 18);
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return rgba;
}

}  // namespace auro::tools
