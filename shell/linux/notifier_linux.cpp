// Notifications through org.freedesktop.Notifications on the session bus, served from a
// GLib main loop on a thread of the notifier's own.
#include <gio/gio.h>

#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "shell/notifier.h"

namespace bv {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

}  // namespace

// State shared between the callers of post() and the loop's thread. A post goes into queue under
// mu, drain() takes it out on the loop's thread and send() makes the bus call. onPosted() then
// stores the id the service returned, and onAction() compares clicks with those ids. The callbacks
// hold a plain pointer to this object, so the thread must have ended before it is freed.
struct DesktopNotifier::Impl {
  std::function<void()> clicked;
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  std::thread thread;
  // Only on the loop's thread:
  GDBusConnection* conn = nullptr;
  // The signal subscription's id, valid while conn is set; end() needs it to unsubscribe.
  guint actions = 0;
  std::set<guint32> ours;                    // the notifications this program posted
  GCancellable* stop = g_cancellable_new();  // ends the calls still waiting for an answer
  int waiting = 0;                           // calls sent and not yet answered
  // Set by end(); from then on send() drops what it is given instead of connecting again.
  bool ended = false;
  // Posts waiting for the loop.
  std::mutex mu;
  std::deque<std::pair<std::string, std::string>> queue;

  ~Impl() {
    g_object_unref(stop);
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }

  // On the loop's thread: the session bus, connected on first use; null without one.
  GDBusConnection* bus() {
    if (conn) return conn;
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return nullptr;
    // Signals are delivered to the context that is the thread's default at the time of
    // subscribing, so this has to run on the loop's thread. If connecting fails, conn stays null
    // and the next post tries again.
    conn = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (conn)
      actions = g_dbus_connection_signal_subscribe(conn, nullptr, kService, "ActionInvoked", kPath,
                                                   nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onAction,
                                                   this, nullptr);
    return conn;
  }

  static void onAction(GDBusConnection*, const char*, const char*, const char*, const char*,
                       GVariant* params, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    guint32 id = 0;
    const char* action = "";
    // "&s" borrows the string from params, so action is not freed and holds only during this call.
    g_variant_get(params, "(u&s)", &id, &action);
    // The signal can concern another program's notification, so unknown ids are ignored. clicked
    // runs on the loop's thread, not on the one that called post().
    if (impl->ours.count(id) && std::string(action) == "default" && impl->clicked) impl->clicked();
  }

  static void onPosted(GObject* conn, GAsyncResult* res, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Counted down before the result is looked at, as failed and cancelled calls must count too;
    // otherwise the thread would wait forever at its end.
    --impl->waiting;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(conn), res, nullptr);
    if (!reply) return;  // no notification service: nothing to show
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    impl->ours.insert(id);
    g_variant_unref(reply);
  }

  void send(const std::string& title, const std::string& body) {
    GDBusConnection* c = ended ? nullptr : bus();
    if (!c) return;
    // Pairs of key and label; "default" is the key a service reports when the notification itself
    // is clicked.
    const char* actionList[] = {"default", "Open", nullptr};
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string("com.brimvale.uploader"));
    // The 0 asks for a new notification instead of replacing one, and the -1 leaves the display
    // time to the service. The call itself gives up after 5000 ms.
    g_dbus_connection_call(
        c, kService, kPath, kService, "Notify",
        g_variant_new("(susss^as@a{sv}i)", "Brimvale Uploader", 0u, "brimvale-uploader",
                      title.c_str(), body.c_str(), actionList, g_variant_builder_end(&hints), -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, stop, onPosted, this);
    // Counting after the call is fine: onPosted() runs on this same thread, and only once control
    // is back in the loop.
    ++waiting;
  }

  static gboolean drain(gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    for (;;) {
      std::pair<std::string, std::string> next;
      {
        // Held only while taking one entry, so post() never waits for the bus. With several drains
        // scheduled, the first may empty the queue and the rest find nothing.
        std::lock_guard lk(impl->mu);
        if (impl->queue.empty()) return G_SOURCE_REMOVE;
        next = std::move(impl->queue.front());
        impl->queue.pop_front();
      }
      impl->send(next.first, next.second);
    }
  }

  static gboolean end(gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    impl->ended = true;
    g_cancellable_cancel(impl->stop);
    if (impl->conn) {
      g_dbus_connection_signal_unsubscribe(impl->conn, impl->actions);
      g_object_unref(impl->conn);
      impl->conn = nullptr;
    }
    g_main_loop_quit(impl->loop);
    return G_SOURCE_REMOVE;
  }
};

DesktopNotifier::DesktopNotifier(std::function<void()> clicked) : impl_(std::make_unique<Impl>()) {
  impl_->clicked = std::move(clicked);
  impl_->thread = std::thread([impl = impl_.get()] {
    // Makes GDBus deliver replies and signals to this context instead of the program's default
    // one.
    g_main_context_push_thread_default(impl->ctx);
    g_main_loop_run(impl->loop);
    // Cancelled calls still report to this context; they may not outlive it.
    while (impl->waiting > 0) g_main_context_iteration(impl->ctx, TRUE);
    g_main_context_pop_thread_default(impl->ctx);
  });
}

DesktopNotifier::~DesktopNotifier() {
  // end() runs as a source of the loop, so the quit cannot come before g_main_loop_run and get
  // lost.
  g_main_context_invoke(impl_->ctx, Impl::end, impl_.get());
  impl_->thread.join();
}

void DesktopNotifier::post(const std::string& title, const std::string& body) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->queue.emplace_back(title, body);
  }
  g_main_context_invoke(impl_->ctx, Impl::drain, impl_.get());
}

}  // namespace bv
