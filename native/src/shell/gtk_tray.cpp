#include "shell/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/gtk_shell.h"

namespace auro::shell {

Result<std::unique_ptr<GtkTray>> GtkTray::create(GtkShell& shell, const TrayOptions& o) {
  if (o.icon_rgba.empty() || o.icon_width <= 0 || o.icon_height <= 0 ||
      o.icon_rgba.size() != static_cast<std::size_t>(o.icon_width) * o.icon_height * 4) {
    return fail("the tray icon has no image");
  }
  std::unique_ptr<GtkTray> tray(new GtkTray());
  tray->shell_ = &shell;
  tray->id_ = o.id;

  // The indicator takes its image by file: a private folder of ours.
  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp("auro-tray-XXXXXX", &error);
  if (!dir) {
    std::string text = error ? error->message : "cannot create the tray icon folder";
    g_clear_error(&error);
    return fail(text);
  }
  tray->icon_dir_ = dir;
  g_free(dir);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(o.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               o.icon_width, o.icon_height, o.icon_width * 4,
                                               nullptr, nullptr);
  const std::string file = (tray->icon_dir_ / "auro-tray.png").string();
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "cannot write the tray icon";
    g_clear_error(&error);
    return fail(text);
  }

  tray->indicator_ = app_indicator_new_with_path(o.id.c_str(), "auro-tray",
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 tray->icon_dir_.c_str());
  if (!tray->indicator_) return fail("cannot create the tray icon");
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_title(tray->indicator_, o.tooltip.c_str());

  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  GtkWidget* first = nullptr;
  for (const TrayMenuItem& item : o.menu) {
    GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
    tray->items_.push_back(std::make_unique<Item>(Item{tray.get(), item.id}));
    g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       auto* i = static_cast<Item*>(data);
                       i->tray->shell_->dispatch_tray_menu(i->id);
                     }),
                     tray->items_.back().get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), w);
    gtk_widget_show(w);
    if (!first) first = w;
  }
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  // The indicator reports no plain click; hosts send a secondary activation
  // for a left or middle click, which triggers the first item.
  if (first) app_indicator_set_secondary_activate_target(tray->indicator_, first);
  return tray;
}

void GtkTray::set_tooltip(std::string_view text) {
  if (indicator_) app_indicator_set_title(indicator_, std::string(text).c_str());
}

GtkTray::~GtkTray() {
  if (indicator_) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  std::error_code ec;
  if (!icon_dir_.empty()) std::filesystem::remove_all(icon_dir_, ec);
}

}  // namespace auro::shell
