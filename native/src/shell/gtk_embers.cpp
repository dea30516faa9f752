#include "shell/gtk_embers.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace auro::shell {
namespace {

// Natively a step costs a few small blits, so the embers move far more
// smoothly than the page could afford to move them.
constexpr guint kFrameMs = 50;
// After a stall (a suspended machine, a busy main loop) the embers go on
// from where they were rather than jump.
constexpr double kLongestStepS = 0.25;
// Below this an ember is not worth drawing.
constexpr double kFaintest = 0.004;

GdkRectangle box_of(const EmberPose& p) {
  // A pixel of margin for the disc's antialiased edge.
  const int x0 = static_cast<int>(std::floor(p.x - p.radius)) - 1;
  const int y0 = static_cast<int>(std::floor(p.y - p.radius)) - 1;
  const int x1 = static_cast<int>(std::ceil(p.x + p.radius)) + 1;
  const int y1 = static_cast<int>(std::ceil(p.y + p.radius)) + 1;
  return GdkRectangle{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

GtkEmbers::GtkEmbers() {
  for (int n = 0; n < kEmberCount; ++n) embers_[static_cast<std::size_t>(n)] = ember_params(n);
  area_ = gtk_drawing_area_new();
  g_object_ref_sink(area_);
  gtk_widget_set_can_focus(area_, FALSE);
  g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(area_, "destroy", G_CALLBACK(on_destroy), this);
  // Clicks go through to the page below: an empty input shape, on top of
  // the overlay's pass-through, which alone leaves the layer taking them.
  cairo_region_t* none = cairo_region_create();
  gtk_widget_input_shape_combine_region(area_, none);
  cairo_region_destroy(none);
  gtk_widget_show(area_);
}

GtkEmbers::~GtkEmbers() {
  if (timer_) g_source_remove(timer_);
  if (area_) {
    g_signal_handlers_disconnect_by_data(area_, this);
    g_object_unref(area_);
  }
}

void GtkEmbers::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkEmbers*>(data);
  if (self->timer_) g_source_remove(self->timer_);
  self->timer_ = 0;
}

void GtkEmbers::set_scene(EmberScene scene) {
  if (have_scene_ && scene == scene_) return;
  const bool moved_covers = !have_scene_ || scene.covers != scene_.covers || scene.tones != scene_.tones ||
                            scene.hidden != scene_.hidden;
  scene_ = std::move(scene);
  have_scene_ = true;
  if (moved_covers) queue_moves();
  follow_run();
}

void GtkEmbers::follow_run() {
  const bool run = scene_.run && !scene_.hidden;
  if (run && !timer_) {
    last_frame_us_ = g_get_monotonic_time();
    timer_ = g_timeout_add(kFrameMs, on_frame, this);
  } else if (!run && timer_) {
    g_source_remove(timer_);
    timer_ = 0;
  }
}

gboolean GtkEmbers::on_frame(gpointer data) {
  auto* self = static_cast<GtkEmbers*>(data);
  const gint64 now = g_get_monotonic_time();
  self->shown_s_ += std::min(kLongestStepS, static_cast<double>(now - self->last_frame_us_) / 1e6);
  self->last_frame_us_ = now;
  self->queue_moves();
  return G_SOURCE_CONTINUE;
}

void GtkEmbers::queue_moves() {
  if (!area_ || !gtk_widget_get_realized(area_)) return;
  const double width = gtk_widget_get_allocated_width(area_);
  const double height = gtk_widget_get_allocated_height(area_);
  for (std::size_t i = 0; i < embers_.size(); ++i) {
    const GdkRectangle& was = drawn_[i];
    if (was.width > 0) gtk_widget_queue_draw_area(area_, was.x, was.y, was.width, was.height);
    const GdkRectangle now = box_of(ember_pose(embers_[i], shown_s_, width, height));
    gtk_widget_queue_draw_area(area_, now.x, now.y, now.width, now.height);
  }
}

gboolean GtkEmbers::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<GtkEmbers*>(data);
  if (!self->have_scene_ || self->scene_.hidden) return FALSE;
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  for (std::size_t i = 0; i < self->embers_.size(); ++i) {
    const Ember& ember = self->embers_[i];
    const EmberPose pose = ember_pose(ember, self->shown_s_, width, height);
    self->drawn_[i] = box_of(pose);
    const double alpha = pose.opacity * show_through(self->scene_.covers, pose.x, pose.y);
    if (alpha < kFaintest) continue;
    const Rgb& c = self->scene_.tones[static_cast<std::size_t>(ember.tone)];
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
    cairo_arc(cr, pose.x, pose.y, pose.radius, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
  }
  return FALSE;
}

}  // namespace auro::shell
