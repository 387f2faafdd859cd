#include "shell/gtk/tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace bv {

struct Tray::Native {
  AppIndicator* indicator = nullptr;
  std::string dir;  // the private picture folder; empty when it could not be made

  ~Native() {
    if (indicator) g_object_unref(indicator);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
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
  n_->indicator =
      app_indicator_new_with_path("brimvale-uploader", "brimvale-uploader",
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, n_->dir.c_str());
  app_indicator_set_title(n_->indicator, title.c_str());

  GtkWidget* m = gtk_menu_new();
  GtkWidget* open = addItem(m, "Open", &menu->open);
  addItem(m, "Open Brimvale", &menu->openSite);
  gtk_menu_shell_append(GTK_MENU_SHELL(m), gtk_separator_menu_item_new());
  addItem(m, "Quit", &menu->quit);
  gtk_widget_show_all(m);
  app_indicator_set_menu(n_->indicator, GTK_MENU(m));
  // Hosts that offer an activation other than the menu (a middle click) open the window.
  app_indicator_set_secondary_activate_target(n_->indicator, open);
  app_indicator_set_status(n_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() = default;

void Tray::setIcon(const std::string& png) {
  if (n_->dir.empty()) return;
  std::string name = pictureName(png);
  std::string file = n_->dir + "/" + name + ".png";
  if (!g_file_test(file.c_str(), G_FILE_TEST_EXISTS) &&
      !g_file_set_contents(file.c_str(), png.data(), static_cast<gssize>(png.size()), nullptr))
    return;
  app_indicator_set_icon_full(n_->indicator, name.c_str(), "Brimvale Uploader");
}

void Tray::setTooltip(const std::string& text) {
  app_indicator_set_title(n_->indicator, text.c_str());
}

}  // namespace bv
