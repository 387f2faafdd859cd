// Helpers for tests on the private desktop (tests/gtk/run-desktop.sh): a StatusNotifierWatcher
// that trays register with, D-Bus calls and page scripts that wait by running the main loop.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct _WebKitWebView;
struct _GtkWidget;

namespace bv::test {

// Runs the default main context until pred holds or the time is up; whether it held.
bool spinUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Evaluates an expression in the page (it may use await); its value as JSON (null when it failed).
nlohmann::json evalPage(_WebKitWebView* view, const std::string& expression);

// Runs the main loop for ms milliseconds.
void settle(int ms);

// Runs a program to its end while the main loop goes on; its exit status (-1: not started).
int runProgram(std::vector<std::string> argv);
// Runs xdotool with args, then lets the display settle.
void xdo(std::vector<std::string> args);

// A small window in the top-left corner offering a text/uri-list to drag.
class DragSource {
 public:
  explicit DragSource(std::string uriList);
  ~DragSource();
  // Presses in the source, moves until the drag has begun, then moves the pointer to (x, y) on
  // the screen, button still down. Whether the drag began.
  bool dragTo(int x, int y);

 private:
  _GtkWidget* window_;
  std::string uris_;
  bool began_ = false;
};

// Runs fn on a thread of its own while the main loop goes on, until fn returns.
void onTask(const std::function<void()>& fn);

// A method call over the session bus, waiting by running the main loop; nullptr on failure.
GVariant* busCall(const std::string& dest, const std::string& path, const std::string& iface,
                  const std::string& method, GVariant* args);

// One item registered with the watcher.
struct TrayItem {
  std::string bus;
  std::string path;
};

// org.kde.StatusNotifierWatcher on the session bus, with a host registered.
class SniWatcher {
 public:
  SniWatcher();
  ~SniWatcher();
  // Whether the name was taken.
  bool ready() const { return owned_; }
  const std::vector<TrayItem>& items() const { return items_; }

 private:
  static void onMethod(GDBusConnection*, const char* sender, const char*, const char*,
                       const char* method, GVariant* params, GDBusMethodInvocation* inv,
                       gpointer self);
  static GVariant* onProperty(GDBusConnection*, const char*, const char*, const char*,
                              const char* name, GError**, gpointer self);
  GDBusConnection* bus_ = nullptr;
  guint owner_ = 0;
  guint object_ = 0;
  bool owned_ = false;
  std::vector<TrayItem> items_;
};

}  // namespace bv::test
