// The main page's background embers, drawn by the shell over the page.
//
// Without a GPU, every step of an ember drawn by the page repaints the page
// around it in software, the outlined caption sample included, several times
// a second. Drawn natively over the finished page, a step repaints a few
// pixels and the page is not asked for anything. The page tells the shell its
// accent colours, whether the embers may move, and where its panels lie:
// embers seen through a glass panel are dimmed as they would be behind it,
// and hidden behind an opaque one.
//
// This file is the toolkit-free part: where each ember is at a given time,
// and what the page's messages mean.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace auro::shell {

inline constexpr int kEmberCount = 26;

// One particle, as the page's markup describes it.
struct Ember {
  double size = 0;          // diameter, CSS px
  double left_percent = 0;  // of the window's width
  double duration_s = 0;    // one rise
  double delay_s = 0;       // negative: already under way at the start
  double dx = 0;            // horizontal drift over one rise, CSS px
  int tone = 0;             // 0, 1 or 2: which accent colour
};

Ember ember_params(int n);

// Where an ember stands after `shown_s` seconds of motion, in a window of
// `width` × `height` CSS px: the centre of its disc, its radius and opacity.
struct EmberPose {
  double x = 0;
  double y = 0;
  double radius = 0;
  double opacity = 0;
};
EmberPose ember_pose(const Ember& ember, double shown_s, double width, double height);

struct Rgb {
  double r = 0, g = 0, b = 0;  // 0 to 1
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A panel of the page: an ember inside it shows with `show` of its opacity
// (0 behind an opaque panel, 1 where nothing covers it).
struct Cover {
  double x = 0, y = 0, w = 0, h = 0;
  double show = 1;
  friend bool operator==(const Cover&, const Cover&) = default;
};

struct EmberScene {
  bool run = false;
  // The page's embers are off altogether (reduced motion): none is drawn.
  bool hidden = false;
  std::array<Rgb, 3> tones{};
  std::vector<Cover> covers;
  friend bool operator==(const EmberScene&, const EmberScene&) = default;
};

// The most panels a page may describe; more is a broken message.
inline constexpr std::size_t kMaxCovers = 256;

// Reads the page's message, a JSON text:
//   {"run": true, "hidden": false,
//    "tones": [[200, 255, 61], [46, 230, 176], [56, 232, 255]],
//    "covers": [[x, y, w, h, show], ...]}
// Colour channels are 0 to 255, `show` 0 to 1, sizes not negative.
Result<EmberScene> parse_ember_scene(std::string_view text);

// How much of an ember at (x, y) shows through the panels over it.
double show_through(const std::vector<Cover>& covers, double x, double y);

}  // namespace auro::shell
