/*
 * Opens and closes the update notice window, and lets a thread other than the main one ask for it.
 * update_available posts open_update_notice to the main thread and blocks on a promise until it
 * returns its Status. open_update_notice sets the tray tooltip and returns early when a window
 * labelled kNoticeLabel already exists. Otherwise it creates the window at the primary monitor's
 * corner and hands it to keep_topmost with a skip test that always answers false. The window
 * itself, found by its label, is the only state.
 */
#include "app/update_notice.h"

#include <future>
#include <memory>

#include "app/browser_args.h"
#include "app/topmost.h"
#include "app/tray.h"
#include "report/log.h"
#include "util/url.h"

namespace auro {
namespace {

constexpr double kWidth = 360;
constexpr double kHeight = 132;
constexpr double kMargin = 16;

// The notice stays on top for as long as it is shown.
bool never_skip(App&) { return false; }

}  // namespace

// The work area is in physical pixels, so its right and bottom edges are divided by the scale
// factor before the size and margin are taken off. Example: a work area at (0, 0), 1920 × 1040,
// with scale 1.5 gives x = 1280 − 360 − 16 = 904 and y = 693.33 − 132 − 16 = 545.33.
shell::LogicalPosition notice_position(const shell::Monitor& monitor) {
  const shell::PhysicalRect& area = monitor.work_area;
  const double right = static_cast<double>(area.position.x) + static_cast<double>(area.size.width);
  const double bottom = static_cast<double>(area.position.y) + static_cast<double>(area.size.height);
  return {right / monitor.scale_factor - kWidth - kMargin, bottom / monitor.scale_factor - kHeight - kMargin};
}

shell::WindowOptions notice_window_options(std::string_view version,
                                           std::optional<shell::LogicalPosition> position,
                                           const std::optional<std::string>& browser_args) {
  shell::WindowOptions o;
  o.label = kNoticeLabel;
  // The version is percent-encoded so that characters such as & or # cannot break the page's query
  // string.
  o.page = "notice.html?v=" + percent_encode(version);
  o.title = "Auro · обновление";
  o.inner_size = shell::LogicalSize{kWidth, kHeight};
  o.position = position;
  o.transparent = true;
  o.decorations = false;
  o.shadow = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.resizable = false;
  o.focused = false;
  o.visible = true;
  o.browser_args = browser_args;
  return o;
}

Status open_update_notice(App& app, const std::string& version) {
  (void)app.shell.set_tray_tooltip(kTrayId, "Auro: вышла версия " + version);
  // An open notice counts as success, so a repeated announcement only refreshes the tooltip.
  if (app.shell.window(kNoticeLabel)) return {};
  std::optional<shell::LogicalPosition> position;
  // Both the lookup and the monitor's presence must succeed; otherwise position stays empty and
  // the toolkit picks the place.
  if (auto monitor = app.shell.primary_monitor(); monitor && *monitor) position = notice_position(**monitor);
  auto window = app.shell.create_window(
      notice_window_options(version, position, browser_args(app.env.getenv(kCdpPortVariable))));
  if (!window) return fail(window.error());
  keep_topmost(app, kNoticeLabel, never_skip);
  return {};
}

Status update_available(const AppRef& app, const std::string& version) {
  log_line("update available: " + version);
  // The promise is shared with the posted closure. Dropping the local owner below leaves the
  // closure as its only holder, so a closure destroyed unrun breaks the promise, and get() throws
  // future_error instead of waiting forever.
  auto done = std::make_shared<std::promise<Status>>();
  auto answer = done->get_future();
  // A false return means the loop no longer accepts work.
  if (!app.post([done, version](App& on_main) { done->set_value(open_update_notice(on_main, version)); })) {
    return fail("Auro is shutting down");
  }
  done.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The event loop ended before it ran the request.
    return fail("Auro is shutting down");
  }
}

void close_update_notice(App& app) {
  if (shell::Window* notice = app.shell.window(kNoticeLabel)) (void)notice->close();
}

}  // namespace auro
