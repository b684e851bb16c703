/*
 * Shows an icon with a menu in the desktop's tray through AppIndicator, or reports that there is
 * none when that library is not compiled in. createTray makes the choice at compile time. A menu
 * click travels from the GTK "activate" signal through a small per-entry context to the menu
 * handler, while a signal from the indicator keeps the flag that shown() combines with a direct
 * look at the X server.
 */
#include "shell/gtk/gtk_tray.h"

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#ifdef KORVANE_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <string>
#include <utility>

#include "app/log.h"

namespace korvane::shell::gtk {
namespace {

// A system tray (the XEmbed kind) owns this selection on the screen.
bool systemTrayRunning() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  // A Wayland session also has a GdkDisplay, but the Xlib calls below work only on an X11 one.
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // The selection is per screen: screen 0 gives "_NET_SYSTEM_TRAY_S0".
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  const Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
#else
  return false;
#endif
}

#ifdef KORVANE_HAVE_APPINDICATOR

// The theme icon used when the application's own icon file is missing.
constexpr const char* kIconName = "mail-unread";

class IndicatorTray;

// Signal data of one menu entry. It holds a bare pointer to the tray, so the entries must be gone
// before the tray is.
struct ItemContext {
  IndicatorTray* tray;
  std::string id;
};

class IndicatorTray final : public Tray {
 public:
  IndicatorTray(const TrayOptions& options, TrayHandlers handlers)
      : handlers_(std::move(handlers)) {
    indicator_ =
        app_indicator_new(options.id.c_str(), kIconName, APP_INDICATOR_CATEGORY_COMMUNICATIONS);
    // The indicator takes a full path to an image file in place of a name.
    if (!options.iconPath.empty())
      app_indicator_set_icon_full(indicator_, options.iconPath.c_str(), options.tooltip.c_str());
    app_indicator_set_title(indicator_, options.tooltip.c_str());
    menu_ = gtk_menu_new();
    // A new widget has a floating reference; sinking it gives this object its own, which the
    // destructor drops.
    g_object_ref_sink(menu_);
    for (const auto& item : options.menu) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      // The closure owns the context: its destroy callback deletes it when the entry goes away.
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* ctx = static_cast<ItemContext*>(data);
            ctx->tray->activate(ctx->id);
          }),
          new ItemContext{this, item.id},
          +[](gpointer data, GClosure*) { delete static_cast<ItemContext*>(data); },
          static_cast<GConnectFlags>(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
      // An id that matches no entry leaves middle_ null, and then no middle-click target is set.
      if (item.id == options.middleClickItem) middle_ = entry;
    }
    gtk_widget_show_all(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    if (middle_ != nullptr) app_indicator_set_secondary_activate_target(indicator_, middle_);
    g_signal_connect(indicator_, "connection-changed",
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                       static_cast<IndicatorTray*>(self)->connected_ = connected != FALSE;
                     }),
                     this);
    // A new indicator starts passive, which means hidden.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  ~IndicatorTray() override {
    // The handler's data is this object, so it must be disconnected first in case something else
    // still holds the indicator.
    g_signal_handlers_disconnect_matched(indicator_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         this);
    g_object_unref(indicator_);
    // Destroying the menu also destroys its entries and so frees their contexts; the unref then
    // drops the reference sunk in the constructor.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  [[nodiscard]] bool shown() const override { return connected_ || systemTrayRunning(); }

  void activate(const std::string& itemId) {
    if (handlers_.menu) handlers_.menu(itemId);
  }

 private:
  TrayHandlers handlers_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  // Borrowed: the entry belongs to menu_.
  GtkWidget* middle_ = nullptr;
  bool connected_ = false;
};

#else

class NoTray final : public Tray {
 public:
  [[nodiscard]] bool shown() const override { return false; }
};

#endif

}  // namespace

std::unique_ptr<Tray> createTray(const TrayOptions& options, TrayHandlers handlers) {
#ifdef KORVANE_HAVE_APPINDICATOR
  return std::make_unique<IndicatorTray>(options, std::move(handlers));
#else
  (void)options;
  (void)handlers;
  log::warn("tray", "built without a tray icon; closing the window ends the application");
  return std::make_unique<NoTray>();
#endif
}

}  // namespace korvane::shell::gtk
