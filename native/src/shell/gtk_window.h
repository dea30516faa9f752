// One GTK window holding one web view. Owned by GtkShell; main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/gtk_embers.h"
#include "shell/shell.h"

namespace auro::shell {

class GtkShell;

class GtkWebWindow : public Window {
 public:
  // `related`: an existing view whose web process the new view shares; null
  // for the first view, which is made in `context`.
  GtkWebWindow(GtkShell& shell, const WindowOptions& options, WebKitWebContext* context,
               WebKitWebView* related, bool developer_extras);
  ~GtkWebWindow() override;

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status minimize() override;
  Status unminimize() override;
  Status set_focus() override;
  Status close() override;
  Result<bool> is_visible() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> inner_size() override;
  Status set_inner_size(PhysicalSize size) override;
  Status set_outer_position(PhysicalPosition position) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status set_always_on_top(bool on_top) override;
  Status raise() override;
  Status start_dragging() override;
  Status start_resize_dragging(ResizeDirection direction) override;
  Status toggle_maximize() override;
  Status reload() override;

  WebKitWebView* view() const { return view_; }
  // The page's address is the application's own (auro://localhost/...).
  bool shows_local_page() const;
  void run_script(const std::string& script);
  // Called once GTK has destroyed the native window.
  void forget_native() { window_ = nullptr; view_ = nullptr; }

 private:
  Status alive() const;
  int scale() const;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_embers_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self);

  GtkShell& shell_;
  std::string label_;
  std::string page_uri_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  std::unique_ptr<GtkEmbers> embers_;
  PhysicalPosition last_position_;
  PhysicalSize last_size_;
  // The load under way has failed (a crash half-way counts): its end is no
  // sign that the page is back.
  bool load_failed_ = false;
};

}  // namespace auro::shell
