/*
 * Tests the native ember particles. ember_params derives each particle's size, position, timing,
 * drift and tone from a sine hash of its index. ember_pose places a particle at a time t in a
 * window of a given size. show_through says how much the panels let a point show, and
 * parse_ember_scene checks the page's JSON message field by field.
 */
#include "shell/embers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace auro::shell {
namespace {

// Particle 0 by the page's rule: sin(k × 311.7) × 43758.5453, fractional part.
TEST(Embers, ParticlesFollowThePagesRule) {
  // Using floor keeps frac in [0, 1) even for negative sines, so h(n, k) is the k-th pseudo-random
  // value for particle n.
  const auto frac = [](double x) { return x - std::floor(x); };
  const auto h = [&](int n, int k) { return frac(std::sin(n * 127.1 + k * 311.7) * 43758.5453); };
  for (int n : {0, 1, 13, 25}) {
    const Ember e = ember_params(n);
    // Given h in [0, 1), size falls in 2..5, left in 0..100 %, duration in 10..22 s, delay in
    // -22..0 s and dx in -80..80 px.
    EXPECT_DOUBLE_EQ(e.size, 2 + 3 * h(n, 1)) << n;
    EXPECT_DOUBLE_EQ(e.left_percent, 100 * h(n, 2)) << n;
    EXPECT_DOUBLE_EQ(e.duration_s, 10 + 12 * h(n, 3)) << n;
    EXPECT_DOUBLE_EQ(e.delay_s, -22 * h(n, 4)) << n;
    EXPECT_DOUBLE_EQ(e.dx, (h(n, 5) - 0.5) * 160) << n;
    // Tones cycle 0, 1, 2 by index.
    EXPECT_EQ(e.tone, n % 3) << n;
    EXPECT_TRUE(e.size >= 2 && e.size <= 5 && e.duration_s >= 10 && e.duration_s <= 22 && e.delay_s <= 0) << n;
  }
}

TEST(Embers, RiseFromBelowTheBottomByTheWindowsHeightFadingInAndOut) {
  // Traced in a 1000 × 800 window: radius is size / 2 = 2, x starts at 25 % of 1000 plus the
  // radius = 252, and y starts at 800 + 8 − 2 = 806. Over one 10 s cycle, y rises 800 and x drifts
  // by dx = 40. At t = 1 the particle is 0.1 of the way: y = 726, x = 256. At 0.5 of the cycle (t
  // = 15), opacity has fallen linearly 0.4 of the way from 0.9 at 0.1 toward 0.45 at 0.75.
  const Ember e{.size = 4, .left_percent = 25, .duration_s = 10, .delay_s = 0, .dx = 40, .tone = 1};
  struct Case {
    double t, x, y, opacity;
  };
  // A 1000 × 800 window: the disc starts with its bottom 8 px below the edge.
  const Case cases[] = {
      {0, 252, 806, 0},          // start: just below the edge, unseen
      {1, 256, 726, 0.9},        // a tenth of the way: fully in
      {7.5, 282, 206, 0.45},     // three quarters
      {10, 252, 806, 0},         // over again
      {15, 272, 406, 0.9 - 0.45 * 0.4 / 0.65},
  };
  for (const Case& c : cases) {
    const EmberPose p = ember_pose(e, c.t, 1000, 800);
    EXPECT_NEAR(p.x, c.x, 1e-9) << c.t;
    EXPECT_NEAR(p.y, c.y, 1e-9) << c.t;
    EXPECT_NEAR(p.opacity, c.opacity, 1e-9) << c.t;
    EXPECT_DOUBLE_EQ(p.radius, 2);
  }
  // A negative delay: already under way at the start.
  const Ember late{.size = 4, .left_percent = 0, .duration_s = 10, .delay_s = -5, .dx = 0, .tone = 0};
  // A delay of −5 s on a 10 s cycle puts the particle halfway at t = 0, 400 px above its start.
  EXPECT_NEAR(ember_pose(late, 0, 1000, 800).y, 806 - 400, 1e-9);
}

TEST(Embers, PanelsDimWhatTheyCover) {
  // Covers are x, y, w, h, show. Point (60, 60) lies under both the glass (0.42) and the opaque
  // panel (0) and gets 0. A point at x = 100 is outside the first cover because its right edge is
  // exclusive.
  const std::vector<Cover> covers{{0, 0, 100, 100, 0.42}, {50, 50, 20, 20, 0}, {200, 0, 10, 10, 0.5}};
  EXPECT_DOUBLE_EQ(show_through(covers, 10, 10), 0.42);
  EXPECT_DOUBLE_EQ(show_through(covers, 60, 60), 0);   // an opaque panel inside glass
  EXPECT_DOUBLE_EQ(show_through(covers, 150, 10), 1);  // nothing over it
  EXPECT_DOUBLE_EQ(show_through(covers, 100, 10), 1);  // the right edge is outside
  EXPECT_DOUBLE_EQ(show_through({}, 1, 1), 1);
}

TEST(Embers, ReadsThePagesMessage) {
  const auto scene = parse_ember_scene(
      R"({"run": true, "hidden": false, "tones": [[200, 255, 61], [46, 230, 176], [0, 0, 255]],
          "covers": [[0, 64.5, 400, 120, 0.42], [10, 20, 0, 0, 0]]})");
  ASSERT_TRUE(scene) << scene.error();
  EXPECT_TRUE(scene->run);
  // Tone channels given as 0..255 are scaled to 0..1.
  EXPECT_EQ(scene->tones[0], (Rgb{200 / 255.0, 1, 61 / 255.0}));
  EXPECT_EQ(scene->tones[2], (Rgb{0, 0, 1}));
  ASSERT_EQ(scene->covers.size(), 2u);
  EXPECT_EQ(scene->covers[0], (Cover{0, 64.5, 400, 120, 0.42}));

  const auto off = parse_ember_scene(R"({"run": false, "hidden": true, "tones": [[0,0,0],[0,0,0],[0,0,0]], "covers": []})");
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->run);
  EXPECT_TRUE(off->hidden);
  EXPECT_FALSE(scene->hidden);
}

TEST(Embers, RefusesBrokenMessages) {
  const std::string tones = R"("tones": [[0,0,0],[0,0,0],[0,0,0]])";
  const std::string many_covers = [] {
    std::string s = "[";
    // Builds kMaxCovers + 1 covers, one more than allowed.
    for (std::size_t i = 0; i <= kMaxCovers; ++i) s += std::string(i ? "," : "") + "[0,0,1,1,0]";
    return s + "]";
  }();
  // A covers value nested 20,000 levels deep must be refused as a malformed cover list.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  const struct {
    std::string text, error;
  } cases[] = {
      {"not json", "not a JSON object"},
      {"[]", "not a JSON object"},
      {R"({"tones": [[0,0,0],[0,0,0],[0,0,0]], "covers": []})", "no boolean `run`"},
      {R"({"run": 1, "hidden": false, )" + tones + R"(, "covers": []})", "no boolean `run`"},
      {R"({"run": true, )" + tones + R"(, "covers": []})", "no boolean `hidden`"},
      {R"({"run": true, "hidden": false, "tones": [[0,0,0],[0,0,0]], "covers": []})", "three `tones`"},
      {R"({"run": true, "hidden": false, "tones": [[0,0,0],[0,0],[0,0,0]], "covers": []})", "three channels"},
      {R"({"run": true, "hidden": false, "tones": [[0,0,0],[0,256,0],[0,0,0]], "covers": []})", "out of range"},
      {R"({"run": true, "hidden": false, "tones": [[0,0,0],[0,"0",0],[0,0,0]], "covers": []})", "not a number"},
      {R"({"run": true, "hidden": false, )" + tones + "}", "no `covers` list"},
      {R"({"run": true, "hidden": false, )" + tones + R"(, "covers": [[0,0,1,1]]})", "[x, y, w, h, show]"},
      {R"({"run": true, "hidden": false, )" + tones + R"(, "covers": [[0,0,-1,1,0]]})", "width is out of range"},
      {R"({"run": true, "hidden": false, )" + tones + R"(, "covers": [[0,0,1,1,1.5]]})", "show is out of range"},
      {R"({"run": true, "hidden": false, )" + tones + R"(, "covers": [[1e300,0,1,1,0]]})", "x is out of range"},
      {R"({"run": true, "hidden": false, )" + tones + R"(, "covers": )" + many_covers + "}", "too many covers"},
      {R"({"run": true, "hidden": false, )" + tones + R"(, "covers": [[[[0]]]]})", "[x, y, w, h, show]"},
      {R"({"run": true, "hidden": false, )" + tones + R"(, "covers": )" + deep + "}", "[x, y, w, h, show]"},
      {std::string(70 * 1024, ' '), "too large"},
  };
  for (const auto& c : cases) {
    const auto scene = parse_ember_scene(c.text);
    ASSERT_FALSE(scene) << c.text.substr(0, 80);
    // Errors are matched by substring, so a message may carry more detail around the part being
    // checked. The last case, 70 KiB of blanks, is refused for its size alone.
    EXPECT_NE(scene.error().find(c.error), std::string::npos) << c.text.substr(0, 80) << " -> " << scene.error();
  }
}

}  // namespace
}  // namespace auro::shell
