// Draws the main page's embers (shell/embers.h) on a transparent layer over
// its web view, at a steady frame rate while the page lets them move.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <array>

#include "shell/embers.h"

namespace auro::shell {

class GtkEmbers {
 public:
  GtkEmbers();
  ~GtkEmbers();
  GtkEmbers(const GtkEmbers&) = delete;
  GtkEmbers& operator=(const GtkEmbers&) = delete;

  // The layer to lay over the web view; it lets every input through.
  GtkWidget* widget() const { return area_; }
  void set_scene(EmberScene scene);

 private:
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_frame(gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void follow_run();
  // Asks for the places where the embers were drawn and where they stand now.
  void queue_moves();

  GtkWidget* area_ = nullptr;
  EmberScene scene_;
  bool have_scene_ = false;
  std::array<Ember, kEmberCount> embers_{};
  std::array<GdkRectangle, kEmberCount> drawn_{};
  double shown_s_ = 0;  // seconds the embers have moved so far
  gint64 last_frame_us_ = 0;
  guint timer_ = 0;
};

}  // namespace auro::shell
