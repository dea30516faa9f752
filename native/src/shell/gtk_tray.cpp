#include "shell/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>

#include "shell/gtk_shell.h"

namespace auro::shell {
namespace {

constexpr const char* kIconName = "auro-tray";

std::string error_text(GError*& error, const char* fallback) {
  std::string text = error ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

Result<std::filesystem::path> icon_folder(const std::string& identifier) {
  const std::filesystem::path dir = std::filesystem::path(g_get_user_cache_dir()) / identifier / "tray";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return fail("cannot create the tray icon folder " + dir.string() + ": " + g_strerror(errno));
  return dir;
}

// Written beside its final name and renamed over it, so a tray host never
// reads half an image.
Status save_icon(const std::filesystem::path& dir, const TrayOptions& o) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(o.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               o.icon_width, o.icon_height, o.icon_width * 4,
                                               nullptr, nullptr);
  const auto file = dir / (std::string(kIconName) + ".png");
  const auto temp = dir / (std::string(kIconName) + ".png.tmp");
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, temp.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return fail(error_text(error, "cannot write the tray icon"));
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) return fail("cannot write the tray icon " + file.string() + ": " + ec.message());
  return {};
}

void add_to_icon_theme_path(const std::filesystem::path& dir) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = dir == paths[i];
  g_strfreev(paths);
  if (!present) gtk_icon_theme_append_search_path(theme, dir.c_str());
}

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(GtkShell& shell, const TrayOptions& o) {
  if (o.icon_rgba.empty() || o.icon_width <= 0 || o.icon_height <= 0 ||
      o.icon_rgba.size() != static_cast<std::size_t>(o.icon_width) * o.icon_height * 4) {
    return fail("the tray icon has no image");
  }
  std::unique_ptr<GtkTray> tray(new GtkTray());
  tray->shell_ = &shell;
  tray->id_ = o.id;

  // The indicator takes its image by file. It lives in one folder of ours
  // in the cache, written anew at every start, so no start leaves a folder
  // behind however the program ends.
  auto dir = icon_folder(shell.context().config.identifier);
  if (!dir) return fail(dir.error());
  tray->icon_dir_ = std::move(*dir);
  if (auto saved = save_icon(tray->icon_dir_, o); !saved) return fail(saved.error());
  // The indicator looks the icon up through the default theme too; without
  // the folder in the theme's path, ayatana-appindicator 0.5.92 reads past
  // the end of its search-path list while no tray host is registered.
  add_to_icon_theme_path(tray->icon_dir_);

  tray->indicator_ = app_indicator_new_with_path(o.id.c_str(), kIconName,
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
}

}  // namespace auro::shell
