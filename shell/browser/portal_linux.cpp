/*
 * Asks the desktop portal for a folder over a D-Bus connection of its own. The OpenFile call
 * returns merely a request handle; the choice arrives later as a Response signal, which onResponse
 * stores in a Reply on the caller's stack. The calling thread runs a private main context until
 * that signal or `stop`, so no other event loop is needed.
 */
#include <gio/gio.h>

#include <memory>

#include "shell/browser/portal.h"

namespace bv {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
// g_object_unref takes an untyped pointer, so this gives Deleter a function of the exact type it
// expects.
void unrefObject(GDBusConnection* c) { g_object_unref(c); }
using Connection = std::unique_ptr<GDBusConnection, Deleter<GDBusConnection, unrefObject>>;
using Variant = std::unique_ptr<GVariant, Deleter<GVariant, g_variant_unref>>;
using MainContext = std::unique_ptr<GMainContext, Deleter<GMainContext, g_main_context_unref>>;
using Text = std::unique_ptr<char, Deleter<void, g_free>>;

// done without a path means the user cancelled or no usable file name came back.
struct Reply {
  bool done = false;
  std::optional<std::string> path;
};

void onResponse(GDBusConnection*, const char*, const char*, const char*, const char*,
                GVariant* params, gpointer data) {
  auto* reply = static_cast<Reply*>(data);
  reply->done = true;
  guint32 response = 1;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &response, &results);
  // Takes over the reference that "@a{sv}" handed out, ahead of the early return, and keeps the
  // borrowed uris strings valid below.
  Variant owned(results);
  if (response != 0) return;
  const char** uris = nullptr;
  if (g_variant_lookup(results, "uris", "^a&s", &uris) && uris && uris[0]) {
    Text file(g_filename_from_uri(uris[0], nullptr, nullptr));
    if (file) reply->path = std::string(file.get());
  }
  // "^a&s" allocates the array alone; its strings belong to results, so they are not freed one by
  // one.
  g_free(uris);
}

// The request object's path the portal will use for our handle token.
std::string requestPath(GDBusConnection* c, const std::string& token) {
  // A unique name ":1.42" becomes "1_42", so the path ends in "/request/1_42/" and the token.
  std::string sender = g_dbus_connection_get_unique_name(c) + 1;  // without ':'
  for (char& ch : sender)
    if (ch == '.') ch = '_';
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

}  // namespace

PortalAnswer portalChooseFolder(const std::string& title, const std::atomic<bool>& stop) {
  MainContext loop(g_main_context_new());
  // Must precede the subscription: GLib delivers a signal to the context that was the thread's
  // default when subscribing, and the loop below runs this one.
  g_main_context_push_thread_default(loop.get());
  struct Pop {
    GMainContext* c;
    ~Pop() { g_main_context_pop_thread_default(c); }
  } pop{loop.get()};

  const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return {};
  Connection conn(g_dbus_connection_new_for_address_sync(
      bus,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  if (!conn) return {};

  std::string token = "brimvale" + std::to_string(g_random_int());
  Reply reply;
  // Subscribed before the call, so an early answer is not missed; the path is ours alone.
  guint sub = g_dbus_connection_signal_subscribe(
      conn.get(), nullptr, "org.freedesktop.portal.Request", "Response",
      requestPath(conn.get(), token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &reply,
      nullptr);

  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&opts, "{sv}", "directory", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&opts, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&opts, "{sv}", "modal", g_variant_new_boolean(FALSE));
  // Waits at most 5000 ms for the handle, not for the user. The call consumes the floating values
  // built here, so they need no release.
  Variant handle(g_dbus_connection_call_sync(
      conn.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.FileChooser", "OpenFile",
      g_variant_new("(ss@a{sv})", "", title.c_str(), g_variant_builder_end(&opts)),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  // No portal took the request, so answered stays false and the caller can ask some other way.
  if (!handle) {
    g_dbus_connection_signal_unsubscribe(conn.get(), sub);
    return {};
  }
  while (!reply.done && !stop) {
    // Wake at least every 200 ms to notice `stop`.
    GSource* tick = g_timeout_source_new(200);
    g_source_set_callback(
        tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, loop.get());
    g_main_context_iteration(loop.get(), TRUE);
    // When the signal woke the loop first, the timer is still attached and has to be removed here.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  // Done before reply goes out of scope, because onResponse writes through its address.
  g_dbus_connection_signal_unsubscribe(conn.get(), sub);
  // Leaving because of `stop` also counts as answered, with no path, just like a cancelled dialog.
  return {true, reply.path};
}

}  // namespace bv
