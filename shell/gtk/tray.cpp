#include "shell/gtk/tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace bv {

// The indicator library asks the session bus for its connection and for the tray host's
// name at the same time; when the name's answer comes first (a busy or slow bus), it makes no
// proxy for the host and the item never registers, for as long as the process lives. So while
// a host is there and the indicator has not found it within kRegisterWait, a fresh indicator
// takes the old one's place.
constexpr guint kRegisterWait = 3000;  // milliseconds
constexpr int kMaxRebuilds = 5;

struct Tray::Native {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* open = nullptr;  // the menu's "Open", the secondary activation
  std::string dir;            // the private picture folder; empty when it could not be made
  std::string icon = "brimvale-uploader", title;
  guint hostWatch = 0, retry = 0;
  int rebuilds = 0;

  ~Native() {
    if (retry) g_source_remove(retry);
    if (hostWatch) g_bus_unwatch_name(hostWatch);
    if (indicator) g_object_unref(indicator);
    if (menu) g_object_unref(menu);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

  // The library's failed attempt keeps a reference to the old indicator, so that one is told
  // to let go of its objects on the bus now; its memory stays with that reference, as a
  // second dispose (at the last unref) would release its menu server twice.
  void rebuild() {
    g_object_run_dispose(G_OBJECT(indicator));
    indicator = nullptr;
    build();
  }

  void build() {
    indicator = app_indicator_new_with_path("brimvale-uploader", icon.c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
    app_indicator_set_title(indicator, title.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // Hosts that offer an activation other than the menu (a middle click) open the window.
    app_indicator_set_secondary_activate_target(indicator, open);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  }

  // Whether the indicator has its proxy for a host that is there.
  bool foundHost() const {
    gboolean connected = FALSE;
    g_object_get(indicator, "connected", &connected, nullptr);
    return connected;
  }

  // A host is on the bus: make sure the item reaches it.
  static void onHost(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* n = static_cast<Native*>(self);
    if (!n->retry) n->retry = g_timeout_add(kRegisterWait, checkRegistered, n);
  }
  static void onNoHost(GDBusConnection*, const gchar*, gpointer self) {
    auto* n = static_cast<Native*>(self);
    if (n->retry) g_source_remove(n->retry);
    n->retry = 0;
  }
  static gboolean checkRegistered(gpointer self) {
    auto* n = static_cast<Native*>(self);
    if (n->foundHost() || n->rebuilds >= kMaxRebuilds) {
      n->retry = 0;
      return G_SOURCE_REMOVE;
    }
    ++n->rebuilds;
    n->rebuild();
    return G_SOURCE_CONTINUE;
  }
};

namespace {

void onItem(GtkMenuItem*, gpointer fn) { (*static_cast<std::function<void()>*>(fn))(); }

GtkWidget* addItem(GtkWidget* menu, const char* label, std::function<void()>* fn) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(onItem), fn);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

std::string pictureName(const std::string& png) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : png) h = (h ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "tray-%016llx", static_cast<unsigned long long>(h));
  return name;
}

std::string makePictureFolder() {
  std::string tmpl = std::string(g_get_user_runtime_dir()) + "/brimvale-uploader-XXXXXX";
  return g_mkdtemp_full(tmpl.data(), 0700) ? tmpl : std::string();
}

}  // namespace

Tray::Tray(const std::string& title, TrayMenu* menu) : n_(std::make_unique<Native>()) {
  n_->dir = makePictureFolder();
  n_->title = title;
  n_->menu = gtk_menu_new();
  g_object_ref_sink(n_->menu);
  n_->open = addItem(n_->menu, "Open", &menu->open);
  addItem(n_->menu, "Open Brimvale", &menu->openSite);
  gtk_menu_shell_append(GTK_MENU_SHELL(n_->menu), gtk_separator_menu_item_new());
  addItem(n_->menu, "Quit", &menu->quit);
  gtk_widget_show_all(n_->menu);
  n_->build();
  // Asks without waiting: a bus that answers late holds nothing up.
  n_->hostWatch = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                                   G_BUS_NAME_WATCHER_FLAGS_NONE, &Native::onHost,
                                   &Native::onNoHost, n_.get(), nullptr);
}

Tray::~Tray() = default;

void Tray::setIcon(const std::string& png) {
  if (n_->dir.empty()) return;
  std::string name = pictureName(png);
  std::string file = n_->dir + "/" + name + ".png";
  if (!g_file_test(file.c_str(), G_FILE_TEST_EXISTS) &&
      !g_file_set_contents(file.c_str(), png.data(), static_cast<gssize>(png.size()), nullptr))
    return;
  n_->icon = name;
  app_indicator_set_icon_full(n_->indicator, name.c_str(), "Brimvale Uploader");
}

void Tray::setTooltip(const std::string& text) {
  n_->title = text;
  app_indicator_set_title(n_->indicator, text.c_str());
}

}  // namespace bv
