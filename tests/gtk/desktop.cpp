/*
 * Drives a desktop from test code on the thread that runs the main loop. Waits for events go
 * through spinUntil, which keeps dispatching, so callbacks from GTK, WebKit, D-Bus and child
 * processes arrive while the caller appears to block. The asynchronous helpers share one pattern:
 * a local struct is handed to a callback, which stores the result and sets the flag the wait looks
 * at. DragSource and SniWatcher play the outside world, one as a window files are dragged from,
 * the other as the registry for tray icons.
 */
#include "tests/gtk/desktop.h"

#include <gtk/gtk.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <thread>

namespace bv::test {

// pred is tested first, so a condition that already holds returns true without dispatching
// anything. The 2 ms sleep comes only when no event was ready, which spares the processor. The
// limit is checked between iterations, so a slow callback can overrun it.
bool spinUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The wait runs under spinUntil's default limit, so 20 seconds is also the cap for ms.
void settle(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  spinUntil([&] { return std::chrono::steady_clock::now() > end; });
}

int runProgram(std::vector<std::string> argv) {
  std::vector<char*> args;
  // These pointers lead into the strings of argv, which must stay unchanged until the spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  GPid pid = 0;
  // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib would reap the child itself and the watch below could
  // not learn its status.
  if (!g_spawn_async(nullptr, args.data(), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                     &pid, nullptr))
    return -1;
  struct Exit {
    bool ended = false;
    int status = -1;
  } exit;
  g_child_watch_add(
      pid,
      [](GPid p, int status, gpointer data) {
        auto* e = static_cast<Exit*>(data);
        // A child killed by a signal has no exit code and yields -1, the same as a failed start.
        e->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        e->ended = true;
        g_spawn_close_pid(p);
      },
      &exit);
  spinUntil([&] { return exit.ended; }, std::chrono::minutes(2));
  return exit.status;
}

void xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  runProgram(std::move(args));
  // Gives the main loop time to handle the input event before the next command is sent.
  settle(60);
}

// The window is asked to cover 0 to 200 both ways, so (100, 100), where dragTo presses, is its
// middle. The handlers receive this, so the object must stay at its address while the window
// exists.
DragSource::DragSource(std::string uriList) : uris_(std::move(uriList)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 200, 200);
  gtk_window_move(GTK_WINDOW(window_), 0, 0);
  static const GtkTargetEntry uriTarget{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(window_, GDK_BUTTON1_MASK, &uriTarget, 1, GDK_ACTION_COPY);
  // Runs when the receiving side asks for the data, not when the drag starts. The 8 is the number
  // of bits per unit, so the length is in bytes.
  g_signal_connect(window_, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint,
                                  gpointer self) {
                     const std::string& uris = static_cast<DragSource*>(self)->uris_;
                     gtk_selection_data_set(sel, gdk_atom_intern_static_string("text/uri-list"), 8,
                                            reinterpret_cast<const guchar*>(uris.data()),
                                            static_cast<int>(uris.size()));
                   }),
                   this);
  g_signal_connect(window_, "drag-begin",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                     static_cast<DragSource*>(self)->began_ = true;
                   }),
                   this);
  gtk_widget_show(window_);
  spinUntil([this] { return gtk_widget_get_mapped(window_); });
  settle(200);
}

DragSource::~DragSource() { gtk_widget_destroy(window_); }

// began_ is reset so that one source can drag several times. The button stays down even when the
// result is false, so the caller has to release it.
bool DragSource::dragTo(int x, int y) {
  began_ = false;
  xdo({"mousemove", "100", "100"});
  xdo({"mousedown", "1"});
  // Small steps inside the source until GTK has taken it for a drag, however busy the machine.
  for (int i = 1; i <= 60 && !began_; ++i) {
    xdo({"mousemove", std::to_string(100 + i % 30), std::to_string(100 + i % 30)});
    spinUntil([this] { return began_; }, std::chrono::milliseconds(50));
  }
  // Interpolated steps let windows on the way see the pointer pass: for x = 600 they are 150, 200
  // and so on up to 600.
  for (int i = 1; i <= 10; ++i)
    xdo({"mousemove", std::to_string(100 + (x - 100) * i / 10),
         std::to_string(100 + (y - 100) * i / 10)});
  xdo({"mousemove", std::to_string(x), std::to_string(y)});
  return began_;
}

// Lets fn block on something the main loop must deliver, which would stall if fn ran on this
// thread. done is atomic because two threads touch it. An exception leaving fn ends the process.
void onTask(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    fn();
    done = true;
  });
  spinUntil([&] { return done.load(); }, std::chrono::hours(1));
  t.join();
}

nlohmann::json evalPage(WebKitWebView* view, const std::string& expression) {
  struct Out {
    bool done = false;
    // Stays in place when the script fails, so the parse at the end gives a JSON null.
    std::string text = "null";
  } out;
  std::string body = "return JSON.stringify((" + expression + ") ?? null);";
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src),
                                                                            res, nullptr);
        if (v && jsc_value_is_string(v)) {
          char* s = jsc_value_to_string(v);
          o->text = s;
          g_free(s);
        }
        if (v) g_object_unref(v);
        o->done = true;
      },
      &out);
  spinUntil([&] { return out.done; });
  return nlohmann::json::parse(out.text, nullptr, false);
}

// Asynchronous because the called object may live in this process, as SniWatcher does; a blocking
// call would stop the loop that has to answer. A floating args is consumed, and the caller must
// unref the reply.
GVariant* busCall(const std::string& dest, const std::string& path, const std::string& iface,
                  const std::string& method, GVariant* args) {
  struct Out {
    bool done = false;
    GVariant* reply = nullptr;
  } out;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  g_dbus_connection_call(
      bus, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), args, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
        o->done = true;
      },
      &out);
  spinUntil([&] { return out.done; });
  g_object_unref(bus);
  return out.reply;
}

namespace {

// GDBus checks incoming calls against this description before the handlers run. A name changed
// here must also change in onMethod or onProperty.
const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' "
    "direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' "
    "direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

}  // namespace

// The argument may be an object path or a bus name: /Tray from sender :1.42 is stored as :1.42 and
// /Tray, while org.example.App is stored with the path /StatusNotifierItem.
void SniWatcher::onMethod(GDBusConnection* bus, const char* sender, const char*, const char*,
                          const char* method, GVariant* params, GDBusMethodInvocation* inv,
                          gpointer self) {
  auto* w = static_cast<SniWatcher*>(self);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    TrayItem item =
        service[0] == '/' ? TrayItem{sender, service} : TrayItem{service, "/StatusNotifierItem"};
    w->items_.push_back(item);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (item.bus + item.path).c_str()), nullptr);
  }
  // Neither declared method returns a value, so one empty reply serves both; registering a host
  // does nothing else.
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* SniWatcher::onProperty(GDBusConnection*, const char*, const char*, const char*,
                                 const char* name, GError**, gpointer self) {
  auto* w = static_cast<SniWatcher*>(self);
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // Only the item list remains of the three declared properties. Its entries join bus and path
  // just as the signal does.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& i : w->items_) g_variant_builder_add(&b, "s", (i.bus + i.path).c_str());
  return g_variant_builder_end(&b);
}

SniWatcher::SniWatcher() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable{onMethod, onProperty, nullptr, {}};
  // Registered before the name is requested, so a client that sees the name appear finds the
  // object in place.
  object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  owner_ = g_bus_own_name_on_connection(
      bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<SniWatcher*>(self)->owned_ = true;
      },
      nullptr, this, nullptr);
  // Ownership is reported through the main loop. If another program keeps the name, the wait ends
  // after 5 seconds with ready() false.
  spinUntil([this] { return owned_; }, std::chrono::seconds(5));
}

// Undoes the constructor backwards; a zero id or null bus marks a step that did not take place.
SniWatcher::~SniWatcher() {
  if (owner_) g_bus_unown_name(owner_);
  if (object_) g_dbus_connection_unregister_object(bus_, object_);
  if (bus_) g_object_unref(bus_);
}

}  // namespace bv::test
