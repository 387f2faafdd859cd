/*
 * Serves one D-Bus object from a thread of its own. The constructor connects, registers the object
 * and asks for the name on the caller's thread, then starts the thread that runs the main loop.
 * The destructor stops the loop and joins the thread before it releases what the thread used.
 */
#include "tests/support/bus_object.h"

namespace bvtest {

BusObject::BusObject(const std::string& address, const char* name, const char* path,
                     const char* introspection, Handler handler)
    : handler_(std::move(handler)) {
  ctx_ = g_main_context_new();
  // GDBus delivers an object's calls in the context that is the thread's default at registration.
  // Without the push they would go to the global one, which loop_ does not run.
  g_main_context_push_thread_default(ctx_);
  conn_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
  static const GDBusInterfaceVTable vtable = {&BusObject::call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(conn_, path, info->interfaces[0], &vtable, this, nullptr,
                                    nullptr);
  g_dbus_node_info_unref(info);
  // Asked for after the object is registered, so a client that finds the name also finds the
  // object.
  GVariant* r = g_dbus_connection_call_sync(
      conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (r) g_variant_unref(r);
  g_main_context_pop_thread_default(ctx_);
  loop_ = g_main_loop_new(ctx_, FALSE);
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(ctx_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(ctx_);
  });
}

BusObject::~BusObject() {
  g_main_loop_quit(loop_);
  thread_.join();
  g_object_unref(conn_);
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
}

void BusObject::call(GDBusConnection* conn, const char* sender, const char*, const char*,
                     const char* method, GVariant* params, GDBusMethodInvocation* inv,
                     gpointer self) {
  static_cast<BusObject*>(self)->handler_(conn, sender, method, params, inv);
}

}  // namespace bvtest
