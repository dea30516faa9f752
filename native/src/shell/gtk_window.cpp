/*
 * Builds one GTK toplevel window around one WebKit web view and connects it to GtkShell in both
 * directions. The constructor applies WindowOptions, registers the "auro" script channel (and
 * "embers" when asked) on its own content manager, and builds the view either beside a related
 * view or in the given context. It then connects every signal with `this` as user data, realises
 * the window and loads the page. Calls from the shell arrive in physical pixels and are turned
 * into GTK's logical units through the integer scale factor; GTK events go back out as shell
 * dispatches. Each operation checks alive() first, which fails once on_destroy has cleared window_
 * and view_ through forget_native.
 */
#include "shell/gtk_window.h"

#include <cmath>

#include "shell/gtk_shell.h"

namespace auro::shell {
namespace {

using json = nlohmann::json;

// Scales each 0–255 channel to GDK's 0.0–1.0 range; for example, 128 becomes about 0.502.
GdkRGBA to_gdk(const Rgba& c) { return {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// Gives the GDK edge a resize drag starts from. The return after the switch covers a value outside
// the enum and treats it as south-east.
GdkWindowEdge edge_of(ResizeDirection d) {
  switch (d) {
    case ResizeDirection::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeDirection::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeDirection::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeDirection::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeDirection::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeDirection::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeDirection::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeDirection::West: return GDK_WINDOW_EDGE_WEST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Reads the default seat's pointer position in screen coordinates. Returns false when the display
// has no seat or no pointer, and callers report that as "no pointer".
bool pointer_position(GtkWidget* widget, int& x, int& y) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return true;
}

// A page's message as JSON text ("null" when it has none).
std::string json_text(JSCValue* value) {
  // A null result becomes the literal "null", so the parse in on_message always gets some text.
  char* text = jsc_value_to_json(value, 0);
  std::string out = text ? text : "null";
  g_free(text);
  return out;
}

}  // namespace

GtkWebWindow::GtkWebWindow(GtkShell& shell, const WindowOptions& o, WebKitWebContext* context,
                           WebKitWebView* related, bool developer_extras)
    : shell_(shell), label_(o.label), page_uri_("auro://localhost/" + o.page) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* w = GTK_WIDGET(window_);
  gtk_window_set_title(window_, o.title.c_str());
  gtk_window_set_decorated(window_, o.decorations);
  gtk_window_set_resizable(window_, o.resizable);
  gtk_window_set_keep_above(window_, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, o.skip_taskbar);
  // One option sets both hints, so a window kept off the taskbar also stays out of workspace
  // pagers.
  gtk_window_set_skip_pager_hint(window_, o.skip_taskbar);
  gtk_window_set_focus_on_map(window_, o.focused);
  gtk_window_set_accept_focus(window_, TRUE);
  if (o.inner_size) {
    const int width = static_cast<int>(o.inner_size->width);
    const int height = static_cast<int>(o.inner_size->height);
    gtk_window_set_default_size(window_, width, height);
    // GTK sizes a window that cannot be resized by what its content asks
    // for and ignores the default size; the window asks for it instead.
    if (!o.resizable) gtk_widget_set_size_request(w, width, height);
  }
  if (o.min_size) {
    // Zero-initialised so that no field is left undefined. GDK_HINT_MIN_SIZE tells GDK to read
    // only the two min fields.
    GdkGeometry g{};
    g.min_width = static_cast<int>(o.min_size->width);
    g.min_height = static_cast<int>(o.min_size->height);
    gtk_window_set_geometry_hints(window_, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (o.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (o.position) {
    // Rounded to the nearest pixel, so 10.5 becomes 11 and 10.4 becomes 10.
    gtk_window_move(window_, static_cast<int>(std::lround(o.position->x)),
                    static_cast<int>(std::lround(o.position->y)));
  }
  if (o.transparent) {
    // The RGBA visual is only set when the screen offers one. App-paintable then stops GTK from
    // painting its own background under the page.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w))) {
      gtk_widget_set_visual(w, visual);
    }
    gtk_widget_set_app_paintable(w, TRUE);
  }

  content_manager_ = webkit_user_content_manager_new();
  // With reply, each page message expects an answer through a WebKitScriptMessageReply; nullptr
  // selects the default script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, "auro",
                                                                         nullptr);
  // The "::auro" detail limits this handler to messages on the auro channel.
  g_signal_connect(content_manager_, "script-message-with-reply-received::auro",
                   G_CALLBACK(on_message), this);
  if (o.embers) {
    embers_ = std::make_unique<GtkEmbers>();
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, "embers",
                                                                           nullptr);
    g_signal_connect(content_manager_, "script-message-with-reply-received::embers",
                     G_CALLBACK(on_embers_message), this);
  }

  // Without a usable GPU, compositing runs on software GL: an opaque page
  // costs far less CPU and memory drawn straight into its window. A
  // transparent one keeps compositing, as without it what a page stops
  // drawing is never cleared from the window. Set before the view exists,
  // so that its first page starts with the right drawing.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(
      settings, o.transparent ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A related view takes its web context and process from `related`, so `context` is only used for
  // a view with no related view.
  view_ = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                                 "user-content-manager", content_manager_, nullptr))
                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                                 "user-content-manager", content_manager_, nullptr));
  g_object_unref(settings);
  if (o.transparent) {
    // A transparent window gets a fully clear background, and o.background is ignored then.
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (o.background) {
    const GdkRGBA c = to_gdk(*o.background);
    webkit_web_view_set_background_color(view_, &c);
  }
  // Every handler gets `this` as its data, and the destructor disconnects them all by that same
  // pointer.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  if (embers_) {
    // The view is the overlay's main child. The embers widget lies above it with pass-through, so
    // pointer input still reaches the page underneath.
    GtkWidget* layers = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(layers), GTK_WIDGET(view_));
    gtk_overlay_add_overlay(GTK_OVERLAY(layers), embers_->widget());
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(layers), embers_->widget(), TRUE);
    gtk_container_add(GTK_CONTAINER(window_), layers);
    gtk_widget_show(layers);
  } else {
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  }
  gtk_widget_show(GTK_WIDGET(view_));
  // Realised at once, so input shapes and positions work before it is shown.
  gtk_widget_realize(w);
  // The page starts loading while the window may still be hidden; with o.visible false it stays
  // hidden until show() is called.
  webkit_web_view_load_uri(view_, page_uri_.c_str());
  if (o.visible) gtk_widget_show(w);
}

GtkWebWindow::~GtkWebWindow() {
  embers_.reset();
  // window_ is null once GTK has destroyed the window and forget_native has run. Only the content
  // manager is left to release then.
  if (window_) {
    // Handlers are disconnected before gtk_widget_destroy, so the "destroy" it emits does not run
    // on_destroy and call into the shell for a window that is being torn down.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  if (content_manager_) {
    g_signal_handlers_disconnect_by_data(content_manager_, this);
    g_object_unref(content_manager_);
  }
}

// The error names the window, for example "window main is gone".
Status GtkWebWindow::alive() const {
  if (!window_) return fail("window " + label_ + " is gone");
  return {};
}

// Falls back to 1 once the window is gone, so every division by the scale stays defined.
int GtkWebWindow::scale() const { return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1; }

bool GtkWebWindow::shows_local_page() const {
  // Before the first load the view has no URI, and the empty string is passed to is_local_page
  // instead.
  return view_ && is_local_page(webkit_web_view_get_uri(view_) ? webkit_web_view_get_uri(view_) : "");
}

void GtkWebWindow::run_script(const std::string& script) {
  if (!view_) return;
  // The call is fire-and-forget: no cancellable, no callback, and the result is dropped. It does
  // nothing once the view is gone.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Status GtkWebWindow::show() {
  if (auto s = alive(); !s) return s;
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}
Status GtkWebWindow::hide() {
  if (auto s = alive(); !s) return s;
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}
Status GtkWebWindow::minimize() {
  if (auto s = alive(); !s) return s;
  gtk_window_iconify(window_);
  return {};
}
Status GtkWebWindow::unminimize() {
  if (auto s = alive(); !s) return s;
  gtk_window_deiconify(window_);
  return {};
}
Status GtkWebWindow::set_focus() {
  if (auto s = alive(); !s) return s;
  // Uses the time of the event being handled, so the window manager can weigh the request against
  // focus-stealing rules.
  gtk_window_present_with_time(window_, gtk_get_current_event_time());
  return {};
}
Status GtkWebWindow::close() {
  if (auto s = alive(); !s) return s;
  gtk_window_close(window_);  // goes through delete-event, like the user's close
  return {};
}
Result<bool> GtkWebWindow::is_visible() {
  if (auto s = alive(); !s) return fail(s.error());
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}
Result<PhysicalPosition> GtkWebWindow::outer_position() {
  if (auto s = alive(); !s) return fail(s.error());
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  // GTK reports logical coordinates, which are multiplied by the integer scale; at scale 2, (100,
  // 50) becomes (200, 100).
  return PhysicalPosition{x * scale(), y * scale()};
}
Result<PhysicalSize> GtkWebWindow::inner_size() {
  if (auto s = alive(); !s) return fail(s.error());
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  // The same conversion applies to the size: at scale 2, a 400×300 logical size is reported as
  // 800×600.
  return PhysicalSize{static_cast<std::uint32_t>(w * scale()), static_cast<std::uint32_t>(h * scale())};
}
Status GtkWebWindow::set_inner_size(PhysicalSize size) {
  if (auto s = alive(); !s) return s;
  // A zero size is refused before any conversion takes place.
  if (size.width == 0 || size.height == 0) return fail("window size must not be zero");
  const auto logical = [&](std::uint32_t v) {
    // Integer division by the scale, capped at 32767. At scale 2, 1921 becomes 960 and 1 becomes
    // 0, which the max below raises to 1.
    return static_cast<int>(std::min<std::uint32_t>(v / static_cast<std::uint32_t>(scale()), 32767));
  };
  gtk_window_resize(window_, std::max(1, logical(size.width)), std::max(1, logical(size.height)));
  return {};
}
Status GtkWebWindow::set_outer_position(PhysicalPosition p) {
  if (auto s = alive(); !s) return s;
  // Integer division truncates toward zero, so at scale 2, x = -3 moves the window to logical -1.
  gtk_window_move(window_, p.x / scale(), p.y / scale());
  return {};
}
Status GtkWebWindow::set_ignore_cursor_events(bool ignore) {
  if (auto s = alive(); !s) return s;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gw) return fail("window " + label_ + " has no native window");
  if (ignore) {
    // An empty input region lets clicks pass to whatever lies below; passing null restores the
    // default input shape. This needs the native window that the constructor's realise provides.
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gw, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
  }
  return {};
}
Status GtkWebWindow::set_always_on_top(bool on_top) {
  if (auto s = alive(); !s) return s;
  gtk_window_set_keep_above(window_, on_top);
  return {};
}
Status GtkWebWindow::raise() {
  if (auto s = alive(); !s) return s;
  // Does nothing, and still succeeds, when no native window exists.
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_raise(gw);
  return {};
}
Status GtkWebWindow::start_dragging() {
  if (auto s = alive(); !s) return s;
  int x = 0, y = 0;
  if (!pointer_position(GTK_WIDGET(window_), x, y)) return fail("no pointer");
  // Starts a move as if button 1 had been pressed at the pointer's screen position, stamped with
  // the current event's time.
  gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
  return {};
}
Status GtkWebWindow::start_resize_dragging(ResizeDirection direction) {
  if (auto s = alive(); !s) return s;
  int x = 0, y = 0;
  if (!pointer_position(GTK_WIDGET(window_), x, y)) return fail("no pointer");
  // The same as start_dragging, but anchored at the edge that matches the direction.
  gtk_window_begin_resize_drag(window_, edge_of(direction), 1, x, y, gtk_get_current_event_time());
  return {};
}
Status GtkWebWindow::toggle_maximize() {
  if (auto s = alive(); !s) return s;
  // Decides from the maximized state GTK last recorded for the window.
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
  return {};
}

Status GtkWebWindow::reload() {
  if (auto s = alive(); !s) return s;
  if (!view_) return fail("window " + label_ + " has no web view");
  // The first address rather than the current one: a page that crashed
  // half-way through a navigation comes back as it was made.
  webkit_web_view_load_uri(view_, page_uri_.c_str());
  return {};
}

gboolean GtkWebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Parsed without exceptions: malformed text gives nlohmann's discarded value, which is handed on
  // to the shell rather than thrown.
  const json message = json::parse(json_text(value), nullptr, false);
  // The context and reply are referenced so they outlive this handler. The callback drops both
  // references after answering, so it must run exactly once.
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  // The answer travels as JSON text; the page-side module parses it.
  self->shell_.handle_message(self->label_, self->shows_local_page(), message,
                              [reply, js](nlohmann::ordered_json answer) {
                                const std::string out = wire_text(answer);
                                JSCValue* v = jsc_value_new_string(js, out.c_str());
                                webkit_script_message_reply_return_value(reply, v);
                                g_object_unref(v);
                                webkit_script_message_reply_unref(reply);
                                g_object_unref(js);
                              });
  // TRUE marks the message as handled; the reply is answered later through the callback.
  return TRUE;
}

gboolean GtkWebWindow::on_embers_message(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Refused when this window has no embers layer or when the page is not one of the application's
  // own.
  if (!self->embers_ || !self->shows_local_page()) {
    webkit_script_message_reply_return_error_message(reply, "embers: not this page's to draw");
    return TRUE;
  }
  auto scene = parse_ember_scene(json_text(value));
  if (!scene) {
    webkit_script_message_reply_return_error_message(reply, scene.error().c_str());
    return TRUE;
  }
  self->embers_->set_scene(std::move(*scene));
  // Success is answered with a JavaScript null.
  JSCValue* done = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, done);
  g_object_unref(done);
  return TRUE;
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer) {
  // Only the application's own pages may be shown: links, dropped files,
  // redirects and new windows to anything else go nowhere.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A navigation to a null or non-local URI is ignored, and TRUE marks the decision as made.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_local_page(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves local navigations and every other decision type, such as responses, to WebKit's
  // default handling.
  return FALSE;
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Configure events also arrive when neither value has changed, so comparing with the stored
  // values dispatches only real changes, resize before move. The first event compares against
  // default-constructed values.
  const auto position = self->outer_position();
  const auto size = self->inner_size();
  if (position && size) {
    const bool moved = *position != self->last_position_;
    const bool resized = *size != self->last_size_;
    self->last_position_ = *position;
    self->last_size_ = *size;
    if (resized) self->shell_.dispatch_window_event(*self, WindowEventKind::Resized);
    if (moved) self->shell_.dispatch_window_event(*self, WindowEventKind::Moved);
  }
  return FALSE;
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // The shell decides: true stops GTK from destroying the window, and false lets the close go on
  // to destroy.
  return self->shell_.dispatch_window_event(*self, WindowEventKind::CloseRequested) ? TRUE : FALSE;
}

void GtkWebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Any reason other than the two named below is reported as a crash.
  const char* detail = "it crashed";
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) detail = "it went over its memory limit";
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) detail = "it was ended on request";
  self->shell_.page_ended(self->label_, detail);
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // The flag is cleared at the start of each load and set by on_load_failed, so the finish that
  // follows a failed load does not report page_loaded.
  if (event == WEBKIT_LOAD_STARTED) self->load_failed_ = false;
  if (event == WEBKIT_LOAD_FINISHED && !self->load_failed_) self->shell_.page_loaded(self->label_);
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  // FALSE leaves any other handlers and WebKit's default handling of the failure in place.
  static_cast<GtkWebWindow*>(data)->load_failed_ = true;
  return FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Cleared first, so code reacting to Destroyed finds alive() failing. window_destroyed comes
  // last, and nothing of self is touched after it.
  self->forget_native();
  self->shell_.dispatch_window_event(*self, WindowEventKind::Destroyed);
  self->shell_.window_destroyed(self->label_);
}

}  // namespace auro::shell
