/*
 * Builds the options of the main and overlay windows, turns stored rectangles and monitors into
 * overlay placements, and handles every window event. The functions share three pieces of state:
 * app.pages, which decides which pages are loaded again after their web process ends; the settings
 * JSON in app.auro(), where overlay moves are kept in memory and written on leaving edit mode,
 * hiding to the tray or changing visibility; and the edit flag. Reloads after an ended page go
 * through load_next_pages, posted to a later turn so every window has heard of the end first.
 */
#include "app/windows.h"

#include <cmath>
#include <limits>

#include "report/log.h"
#include "settings/settings.h"
#include "util/thread.h"

namespace auro {
namespace {

using nlohmann::json;

// A non-object rect, a missing key or a non-number value all give 0, so {"x": "10"} yields x = 0.
double number_or_zero(const json& rect, const char* key) {
  if (!rect.is_object()) return 0;
  const auto it = rect.find(key);
  if (it == rect.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// Loads again the pages whose turn has come after their web process ended.
void load_next_pages(App& app) {
  // pages.next gets the overlay label as the page to prefer and a test for which windows still
  // exist. Each returned label is looked up again, so a window that is gone by then is skipped.
  const auto exists = [&app](const std::string& label) { return app.shell.window(label) != nullptr; };
  for (const auto& label : app.pages.next(kOverlayLabel, exists)) {
    if (shell::Window* w = app.shell.window(label)) (void)w->reload();
  }
}

}  // namespace

shell::WindowOptions main_window_options(bool hidden, const std::optional<std::string>& browser_args) {
  shell::WindowOptions o;
  o.label = kMainLabel;
  o.page = "index.html";
  o.title = "Auro";
  o.inner_size = shell::LogicalSize{1180, 780};
  o.min_size = shell::LogicalSize{960, 620};
  o.center = true;
  o.decorations = false;
  o.background = shell::Rgba{11, 13, 12, 255};
  o.embers = true;
  o.visible = !hidden;
  o.browser_args = browser_args;
  return o;
}

shell::WindowOptions overlay_window_options(const std::optional<std::string>& browser_args) {
  shell::WindowOptions o;
  o.label = kOverlayLabel;
  o.page = "overlay.html";
  o.title = "Auro · субтитры";
  o.min_size = shell::LogicalSize{240, 80};
  o.transparent = true;
  o.decorations = false;
  o.shadow = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.resizable = true;
  o.focused = false;
  o.visible = false;
  o.browser_args = browser_args;
  return o;
}

// Examples: −3.7 and NaN give 0, 3.9 gives 3, 5e9 gives 4294967295.
std::uint32_t to_u32_saturated(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// The cast cuts toward zero, so −2.5 gives −2; 3e9 gives 2147483647.
std::int32_t to_i32_saturated(double value) {
  if (std::isnan(value)) return 0;
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// Members go size (w, h) first, then position (x, y). Example: {"x": -50.6, "y": "a", "w": 800,
// "h": 120} gives 800 × 120 at (−50, 0).
OverlayPlacement placement_from_rect(const json& rect) {
  return {{to_u32_saturated(number_or_zero(rect, "w")), to_u32_saturated(number_or_zero(rect, "h"))},
          {to_i32_saturated(number_or_zero(rect, "x")), to_i32_saturated(number_or_zero(rect, "y"))}};
}

// Example: a monitor at (0, 0), 1920 × 1080, gives w = 1075 (1075.2 cut), h = 216, x = (1920 −
// 1075) / 2 = 422 with integer division, y = 756. The 64-bit sums keep monitors at negative
// positions signed.
OverlayPlacement default_placement(const shell::Monitor& monitor) {
  const double W = monitor.size.width;
  const double H = monitor.size.height;
  const std::uint32_t w = to_u32_saturated(W * 0.56);
  const std::uint32_t h = to_u32_saturated(H * 0.2);
  const std::int64_t x = std::int64_t{monitor.position.x} + (std::int64_t{monitor.size.width} - w) / 2;
  const std::int64_t y = std::int64_t{monitor.position.y} + to_i32_saturated(H * 0.7);
  return {{w, h}, {to_i32_saturated(static_cast<double>(x)), to_i32_saturated(static_cast<double>(y))}};
}

void apply_placement(shell::Window& window, const OverlayPlacement& placement) {
  (void)window.set_inner_size(placement.size);
  (void)window.set_outer_position(placement.position);
}

void place_overlay_default(App& app, shell::Window& overlay) {
  auto monitor = app.shell.primary_monitor();
  if (!monitor || !*monitor) return;
  apply_placement(overlay, default_placement(**monitor));
}

// Pages that PageRecovery gave up on get another chance only through this call.
void show_main(App& app) {
  shell::Window* main = app.shell.window(kMainLabel);
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
  if (app.pages.try_again()) {
    log_line("the main window was opened: loading the pages again");
    load_next_pages(app);
  }
}

namespace {

// It returns when a tray host appeared during the grace, when the visibility cannot be read, or
// when the window is already visible. Otherwise the window is minimised first and then shown, so
// it appears in the task bar as minimised.
void minimise_hidden_main(App& app) {
  if (app.shell.tray_host_present()) return;
  shell::Window* main = app.shell.window(kMainLabel);
  if (!main) return;
  // Brought back meanwhile (a second start): it stays as the user has it.
  if (const auto visible = main->is_visible(); !visible || *visible) return;
  log_line("start: no tray host shows the icon; the main window waits minimised");
  (void)main->minimize();
  (void)main->show();
}

}  // namespace

void keep_hidden_start_reachable(App& app) {
  if (app.shell.tray_host_present()) return;
  // The thread captures the AppRef and the sleep function by value, not App&, because it outlives
  // this call. It posts back since window calls belong to the main thread.
  auto waiter = spawn_thread("tray-wait", [ref = app.ref(), sleep = app.env.sleep] {
    sleep(kTrayHostGrace);
    ref.post(minimise_hidden_main);
  });
  // If no thread can start, the window is minimised at once, without the grace period.
  if (!waiter) {
    minimise_hidden_main(app);
    return;
  }
  waiter->detach();
}

// The flag is stored before the windows change. Settings are written only on leaving edit mode,
// whether or not the overlay exists, so the rectangle that moves kept in memory during editing is
// saved.
void apply_edit_mode(App& app, bool on) {
  app.auro().edit.store(on);
  if (shell::Window* overlay = app.shell.window(kOverlayLabel)) {
    (void)overlay->set_ignore_cursor_events(!on);
    if (on) {
      (void)overlay->show();
      (void)overlay->set_focus();
    } else {
      write_settings(app.auro());
    }
  } else if (!on) {
    write_settings(app.auro());
  }
  static_cast<EventSink&>(app.shell).emit("edit", on);
}

// The setting is stored and written even when the overlay window is gone, so the choice survives
// to the next start.
void set_overlay_visible(App& app, bool visible) {
  if (shell::Window* overlay = app.shell.window(kOverlayLabel)) {
    (void)(visible ? overlay->show() : overlay->hide());
  }
  app.auro().settings.update([&](json& s) { s[keys::kOverlayVisible] = visible; });
  write_settings(app.auro());
  static_cast<EventSink&>(app.shell).emit("overlay-visible", visible);
}

// Nothing is written here: the resulting Moved and Resized events update overlay_rect in memory.
void reset_overlay(App& app) {
  if (shell::Window* overlay = app.shell.window(kOverlayLabel)) place_overlay_default(app, *overlay);
}

// It returns true only for the main window's CloseRequested.
bool on_window_event(App& app, shell::Window& window, const shell::WindowEvent& event) {
  using Kind = shell::WindowEventKind;
  if (window.label() == kOverlayLabel && (event.kind == Kind::Moved || event.kind == Kind::Resized)) {
    const auto position = window.outer_position();
    const auto size = window.inner_size();
    if (!position || !size) return false;
    // A minimised window reports no size; keep the last real rectangle.
    if (size->width == 0 || size->height == 0) return false;
    // Uses the same x, y, w, h keys that placement_from_rect reads back.
    json rect = {{"x", position->x}, {"y", position->y}, {"w", size->width}, {"h", size->height}};
    app.auro().settings.update([&](json& s) { s[keys::kOverlayRect] = std::move(rect); });
    return false;
  }
  if (event.kind == Kind::PageEnded) {
    const std::string ended =
        "window " + window.label() + ": the web process of its page ended (" + event.detail + ")";
    // page_ended decides whether another reload is allowed. After kMaxEndsInARow ends in a row it
    // gives up until show_main asks again.
    switch (app.pages.page_ended(window.label())) {
      case PageRecovery::Ended::Reload:
        log_line(ended + "; loading the page again");
        // On a later turn of the event loop, once every window has heard of
        // the end, so that the overlay goes first whichever heard first.
        app.ref().post([](App& a) { load_next_pages(a); });
        break;
      case PageRecovery::Ended::GivenUp:
        log_line(ended + ", " + std::to_string(PageRecovery::kMaxEndsInARow) +
                 " times in a row before a page came back; the pages stay blank until the main window is "
                 "opened again");
        break;
      case PageRecovery::Ended::StaysBlank:
        log_line(ended + "; the pages stay blank until the main window is opened again");
        break;
    }
    return false;
  }
  if (event.kind == Kind::PageLoaded) {
    app.pages.page_loaded(window.label());
    load_next_pages(app);
    return false;
  }
  // The window is already leaving, so it is checked on a later turn, when exists() reports it
  // gone.
  if (event.kind == Kind::Destroyed) {
    // A window that is gone never loads: once it has left, the pages that
    // waited for it go on.
    app.ref().post([](App& a) { load_next_pages(a); });
    return false;
  }
  // A close of the main window is always prevented: it either hides to the tray or quits, and quit
  // ends the program.
  if (window.label() == kMainLabel && event.kind == Kind::CloseRequested) {
    // Without a tray host there is no icon to bring the window back or to
    // quit from, so closing ends the program as the tray's quit would.
    if (!app.shell.tray_host_present()) {
      quit(app);
      return true;
    }
    (void)window.hide();
    write_settings(app.auro());
    static_cast<EventSink&>(app.shell).emit("hidden-to-tray", nullptr);
    return true;
  }
  return false;
}

}  // namespace auro
