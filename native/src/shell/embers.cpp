#include "shell/embers.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

namespace auro::shell {
namespace {

using json = nlohmann::json;

// The page's own hash of particle n and slot k: the fractional part of a
// large multiple of a sine.
double ember_hash(int n, int k) {
  const double x = std::sin(n * 127.1 + k * 311.7) * 43758.5453;
  return x - std::floor(x);
}

// The page's keyframes: in to 0.9 by a tenth of the rise, 0.45 at three
// quarters, out at the top.
double rise_opacity(double p) {
  if (p < 0.1) return 0.9 * p / 0.1;
  if (p < 0.75) return 0.9 + (0.45 - 0.9) * (p - 0.1) / 0.65;
  return 0.45 * (1 - (p - 0.75) / 0.25);
}

// Messages are a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxMessageBytes = 64 * 1024;
// {"covers": [[...]]} is three levels.
constexpr int kMaxLevels = 3;

Result<double> number_in(const json& v, double lo, double hi, const char* what) {
  if (!v.is_number()) return fail(std::string(what) + " is not a number");
  const double d = v.get<double>();
  if (!std::isfinite(d) || d < lo || d > hi) return fail(std::string(what) + " is out of range");
  return d;
}

}  // namespace

Ember ember_params(int n) {
  const auto h = [n](int k) { return ember_hash(n, k); };
  return Ember{
      .size = 2 + 3 * h(1),
      .left_percent = h(2) * 100,
      .duration_s = 10 + 12 * h(3),
      .delay_s = -22 * h(4),
      .dx = (h(5) - 0.5) * 160,
      .tone = n % 3,
  };
}

EmberPose ember_pose(const Ember& e, double shown_s, double width, double height) {
  const double run = (shown_s - e.delay_s) / e.duration_s;
  const double p = run - std::floor(run);
  // The disc starts 8 px below the bottom edge and rises by the window's
  // height, drifting sideways by dx, all at an even pace.
  return EmberPose{
      .x = e.left_percent / 100 * width + e.size / 2 + e.dx * p,
      .y = height + 8 - e.size / 2 - height * p,
      .radius = e.size / 2,
      .opacity = rise_opacity(p),
  };
}

Result<EmberScene> parse_ember_scene(std::string_view text) {
  if (text.size() > kMaxMessageBytes) return fail("the embers message is too large");
  // Deeper levels are dropped while parsing, so a hostile nesting costs
  // nothing; the shape checks below then refuse the message.
  const json::parser_callback_t shallow = [](int depth, json::parse_event_t, json&) {
    return depth <= kMaxLevels;
  };
  const json m = json::parse(text, shallow, false);
  if (!m.is_object()) return fail("the embers message is not a JSON object");

  EmberScene scene;
  const auto run = m.find("run");
  if (run == m.end() || !run->is_boolean()) return fail("the embers message has no boolean `run`");
  scene.run = run->get<bool>();
  const auto hidden = m.find("hidden");
  if (hidden == m.end() || !hidden->is_boolean()) return fail("the embers message has no boolean `hidden`");
  scene.hidden = hidden->get<bool>();

  const auto tones = m.find("tones");
  if (tones == m.end() || !tones->is_array() || tones->size() != 3) {
    return fail("the embers message needs three `tones`");
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const json& t = (*tones)[i];
    if (!t.is_array() || t.size() != 3) return fail("a tone is not three channels");
    double channel[3];
    for (std::size_t c = 0; c < 3; ++c) {
      auto v = number_in(t[c], 0, 255, "a colour channel");
      if (!v) return fail(v.error());
      channel[c] = *v / 255;
    }
    scene.tones[i] = Rgb{channel[0], channel[1], channel[2]};
  }

  const auto covers = m.find("covers");
  if (covers == m.end() || !covers->is_array()) return fail("the embers message has no `covers` list");
  if (covers->size() > kMaxCovers) return fail("the embers message lists too many covers");
  for (const json& c : *covers) {
    if (!c.is_array() || c.size() != 5) return fail("a cover is not [x, y, w, h, show]");
    constexpr double kFar = 1e6;  // CSS px: far beyond any screen
    auto x = number_in(c[0], -kFar, kFar, "a cover's x");
    auto y = number_in(c[1], -kFar, kFar, "a cover's y");
    auto w = number_in(c[2], 0, kFar, "a cover's width");
    auto h = number_in(c[3], 0, kFar, "a cover's height");
    auto show = number_in(c[4], 0, 1, "a cover's show");
    for (const auto* v : {&x, &y, &w, &h, &show}) {
      if (!*v) return fail(v->error());
    }
    scene.covers.push_back(Cover{*x, *y, *w, *h, *show});
  }
  return scene;
}

double show_through(const std::vector<Cover>& covers, double x, double y) {
  double show = 1;
  for (const Cover& c : covers) {
    if (x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h) show *= c.show;
  }
  return show;
}

}  // namespace auro::shell
