// The tray icon and its menu, as a StatusNotifierItem through
// libayatana-appindicator. Without a tray host on the session bus the
// indicator simply stays unconnected. The icon image is kept in one folder,
// "<user cache>/<identifier>/tray", and rewritten at every start. Main
// thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace auro::shell {

class GtkShell;

class GtkTray {
 public:
  // Fails when the icon image is missing or cannot be written for the host.
  // The icon's folder is added to the default icon theme's search path.
  static Result<std::unique_ptr<GtkTray>> create(GtkShell& shell, const TrayOptions& options);
  ~GtkTray();

  const std::string& id() const { return id_; }
  // Shown by hosts as the item's title (the indicator has no separate tooltip).
  void set_tooltip(std::string_view text);

 private:
  GtkTray() = default;
  struct Item {
    GtkTray* tray;
    std::string id;
  };

  GtkShell* shell_ = nullptr;
  std::string id_;
  std::filesystem::path icon_dir_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace auro::shell
