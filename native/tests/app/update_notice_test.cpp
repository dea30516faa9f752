// The update notice on the fake shell: where it goes, what it is made with,
// what a second announcement changes, closing it, and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "app/update_notice.h"
#include "util/url.h"
#include "app/windows.h"
#include "app_harness.h"

namespace auro {
namespace {

using nlohmann::json;
using shell::LogicalPosition;
using shell::Monitor;
using test::AppHarness;

// One placement check: the monitor the notice is placed on and the logical top-left corner
// expected for it.
struct PlacementCase {
  const char* name;
  Monitor monitor;
  LogicalPosition corner;
};

TEST(NoticePlacement, SixteenLogicalPixelsInFromTheWorkAreasCorner) {
  // Each corner is the work area's far corner in logical pixels minus the notice's 360 by 132 size
  // and 16 more, so 376 and 148 are taken off. Scale 1: 1920 - 376 = 1544 and 1040 - 148 = 892.
  // Top panel: 1920 + 1920 - 376 = 3464 and 32 + 1048 - 148 = 932. Scale 2 with an offset work
  // area: (100 + 3740) / 2 - 376 = 1544 and (60 + 2100) / 2 - 148 = 932.
  const PlacementCase cases[] = {
      {"scale 1, panel at the bottom", {{0, 0}, {1920, 1080}, 1.0, {{0, 0}, {1920, 1040}}}, {1544, 892}},
      {"scale 1.5", {{0, 0}, {2560, 1440}, 1.5, {{0, 0}, {2560, 1400}}}, {2560 / 1.5 - 376, 1400 / 1.5 - 148}},
      {"second monitor, panel at the top", {{1920, 0}, {1920, 1080}, 1.0, {{1920, 32}, {1920, 1048}}}, {3464, 932}},
      {"scale 2, work area off the origin", {{0, 0}, {3840, 2160}, 2.0, {{100, 60}, {3740, 2100}}}, {1544, 932}},
  };
  for (const auto& c : cases) {
    const LogicalPosition p = notice_position(c.monitor);
    EXPECT_NEAR(p.x, c.corner.x, 1e-9) << c.name;
    EXPECT_NEAR(p.y, c.corner.y, 1e-9) << c.name;
  }
  // The scale 1.5 case again with its digits written out: 2560 / 1.5 - 376 = 1330.67 and 1400 /
  // 1.5 - 148 = 785.33, so positions stay fractional and are not rounded.
  const LogicalPosition p = notice_position({{0, 0}, {2560, 1440}, 1.5, {{0, 0}, {2560, 1400}}});
  EXPECT_NEAR(p.x, 1330.67, 0.01);
  EXPECT_NEAR(p.y, 785.33, 0.01);
}

TEST(NoticeQuery, EveryByteButTheUnreservedIsEscaped) {
  // Letters, digits and the four marks - . _ ~ pass through; every other byte becomes % and two
  // upper-case hex digits, so a space is %20 and % itself is %25, and each Cyrillic letter, two
  // bytes in UTF-8, gives two escapes. The empty string stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.0", "1.2.0"},
      {"", ""},
      {"1.2.0-beta_1~x", "1.2.0-beta_1~x"},
      {"1.2.0#frag", "1.2.0%23frag"},
      {"1.2&v=9", "1.2%26v%3D9"},
      {"1+2 %", "1%2B2%20%25"},
      {"версия", "%D0%B2%D0%B5%D1%80%D1%81%D0%B8%D1%8F"},
      {"a/b?c", "a%2Fb%3Fc"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(percent_encode(text), escaped) << text;
}

// Each test starts the application first; announce() calls update_available as the main window's
// page would, and log() reads the application log file under the data folder so the logged
// announcement can be checked.
class Notice : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h.start()); }
  json announce(const std::string& version) { return h.shell.invoke("main", "update_available", {{"version", version}}); }
  std::string log() { return test::read_text(h.dir.path() / "data" / "net.jvw.auro" / "logs" / "auro.log"); }
  AppHarness h;
};

TEST_F(Notice, OpensAtTheCornerOnTopWithoutTakingTheFocus) {
  auto* main = h.shell.fake_window(kMainLabel);
  const bool main_focused = main->focused;
  // A successful announcement answers with the object whose ok is null.
  EXPECT_EQ(announce("1.2.0"), (json{{"ok", nullptr}}));

  auto* notice = h.shell.fake_window(kNoticeLabel);
  ASSERT_NE(notice, nullptr);
  const auto& o = notice->options();
  // The version travels to the page as the query value v of the notice page's address.
  EXPECT_EQ(notice->page_url, "auro://localhost/notice.html?v=1.2.0");
  EXPECT_EQ(o.title, "Auro · обновление");
  ASSERT_TRUE(o.inner_size);
  EXPECT_EQ(o.inner_size->width, 360);
  EXPECT_EQ(o.inner_size->height, 132);
  EXPECT_EQ(o.position, (LogicalPosition{1544, 892}));  // the fake's work area is 1920 × 1040
  EXPECT_TRUE(o.transparent);
  EXPECT_FALSE(o.decorations);
  EXPECT_FALSE(o.shadow);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_FALSE(o.resizable);
  // The window is created unfocused and never asked for focus, and the main window's focus is left
  // as it was, so the notice takes focus from no window.
  EXPECT_FALSE(o.focused);
  EXPECT_TRUE(notice->visible);
  EXPECT_FALSE(notice->focused);
  EXPECT_EQ(main->focused, main_focused);
  EXPECT_EQ(std::count(notice->operations.begin(), notice->operations.end(), "set_focus"), 0);

  // The tooltip and the log line carry the version as given.
  EXPECT_EQ(h.shell.tray_tooltip, "Auro: вышла версия 1.2.0");
  EXPECT_NE(log().find(" update available: 1.2.0\n"), std::string::npos);
}

TEST_F(Notice, ASecondAnnouncementChangesOnlyTheTooltip) {
  ASSERT_EQ(announce("1.2.0"), (json{{"ok", nullptr}}));
  auto* notice = h.shell.fake_window(kNoticeLabel);
  // A copy of the window's operations so far, to prove the second announcement does nothing to the
  // window.
  const auto operations = notice->operations;
  EXPECT_EQ(announce("1.3.0#b&c"), (json{{"ok", nullptr}}));
  // The open notice is kept, the same fake window with its first address: only the tooltip and the
  // log show the new version, unescaped.
  EXPECT_EQ(h.shell.fake_window(kNoticeLabel), notice);
  EXPECT_EQ(notice->page_url, "auro://localhost/notice.html?v=1.2.0");
  EXPECT_EQ(notice->operations, operations);
  EXPECT_EQ(h.shell.tray_tooltip, "Auro: вышла версия 1.3.0#b&c");
  EXPECT_NE(log().find(" update available: 1.3.0#b&c\n"), std::string::npos);
}

TEST_F(Notice, AVersionWithQueryCharactersReachesThePageEscaped) {
  ASSERT_EQ(announce("2.0.0-rc#1&x=2"), (json{{"ok", nullptr}}));
  // The # & and = are escaped so the whole string stays one value of v rather than starting a
  // fragment or another parameter.
  EXPECT_EQ(h.shell.fake_window(kNoticeLabel)->page_url, "auro://localhost/notice.html?v=2.0.0-rc%231%26x%3D2");
}

TEST_F(Notice, ClosesFromItsPageAndOpensAgainLater) {
  ASSERT_EQ(announce("1.2.0"), (json{{"ok", nullptr}}));
  // Closing from the notice's own page destroys its window; a second close from the main window,
  // with no notice left, still answers ok.
  EXPECT_EQ(h.shell.invoke(kNoticeLabel, "close_update_notice"), (json{{"ok", nullptr}}));
  EXPECT_EQ(h.shell.fake_window(kNoticeLabel), nullptr);
  EXPECT_NE(h.shell.fake_window(kMainLabel), nullptr);
  EXPECT_EQ(h.shell.invoke(kMainLabel, "close_update_notice"), (json{{"ok", nullptr}}));

  ASSERT_EQ(announce("1.3.0"), (json{{"ok", nullptr}}));
  // A later announcement builds a fresh notice with the new version in its address.
  EXPECT_EQ(h.shell.fake_window(kNoticeLabel)->page_url, "auro://localhost/notice.html?v=1.3.0");
}

TEST_F(Notice, AFailedCloseIsIgnored) {
  ASSERT_EQ(announce("1.2.0"), (json{{"ok", nullptr}}));
  h.shell.fake_window(kNoticeLabel)->failing.insert("close");
  // A failing close still answers ok, and the window stays open.
  EXPECT_EQ(h.shell.invoke(kNoticeLabel, "close_update_notice"), (json{{"ok", nullptr}}));
  EXPECT_NE(h.shell.fake_window(kNoticeLabel), nullptr);
}

TEST_F(Notice, WithoutAMonitorThePlaceIsLeftToTheToolkit) {
  // Whether the monitor query fails or yields no monitor, the notice is created with no position
  // option and the toolkit places it.
  h.shell.monitor_fails = true;
  ASSERT_EQ(announce("1.2.0"), (json{{"ok", nullptr}}));
  EXPECT_FALSE(h.shell.fake_window(kNoticeLabel)->options().position);
  ASSERT_EQ(h.shell.invoke(kNoticeLabel, "close_update_notice"), (json{{"ok", nullptr}}));

  h.shell.monitor_fails = false;
  h.shell.monitor.reset();
  ASSERT_EQ(announce("1.2.0"), (json{{"ok", nullptr}}));
  EXPECT_FALSE(h.shell.fake_window(kNoticeLabel)->options().position);
}

TEST_F(Notice, ACreationFailureIsTheAnswerAfterTheLogAndTheTooltip) {
  h.shell.failing_windows.insert(kNoticeLabel);
  // The tooltip and the log come before the window is created, so they stay even though creation
  // fails, and the failure text is the command's answer.
  EXPECT_EQ(announce("1.2.0"), (json{{"err", "failed to create window notice"}}));
  EXPECT_EQ(h.shell.fake_window(kNoticeLabel), nullptr);
  EXPECT_EQ(h.shell.tray_tooltip, "Auro: вышла версия 1.2.0");
  EXPECT_NE(log().find(" update available: 1.2.0\n"), std::string::npos);
}

TEST_F(Notice, AMissingTrayIsIgnored) {
  // With no tray the tooltip step is skipped and the notice still opens.
  h.shell.tray.reset();
  EXPECT_EQ(announce("1.2.0"), (json{{"ok", nullptr}}));
  EXPECT_NE(h.shell.fake_window(kNoticeLabel), nullptr);
}

TEST_F(Notice, TheVersionMustBeText) {
  // A number for version fails argument parsing; rfind at position 0 checks that the error begins
  // with this text, and no notice is created.
  EXPECT_EQ(h.shell.invoke("main", "update_available", {{"version", 120}})["err"].get<std::string>().rfind(
                "invalid args `version` for command `update_available`", 0),
            0u);
  EXPECT_EQ(h.shell.fake_window(kNoticeLabel), nullptr);
}

TEST_F(Notice, ItsKeeperRaisesItWhileItIsOpen) {
  ASSERT_EQ(announce("1.2.0"), (json{{"ok", nullptr}}));
  // From here on every keeper's one-second sleep returns at once.
  h.gate->release();
  auto* notice = h.shell.fake_window(kNoticeLabel);
  // The keeper runs on its own thread and raises through queued main-thread work, so the loop
  // keeps running that work in slices of 100 ms until a raise shows or 20 seconds pass.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (notice->raises == 0 && std::chrono::steady_clock::now() < deadline) {
    h.shell.wait_and_run(std::chrono::milliseconds(100));
  }
  EXPECT_GT(notice->raises, 0);
}

}  // namespace
}  // namespace auro
