// A D-Bus object of a test's own, served on a thread of its own from a private bus, under a
// well-known name: a stand-in for a system service (logind, the desktop portal).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <thread>

namespace bvtest {

// A private bus of a test's own, up while the object lives; it is the session bus meanwhile
// (DBUS_SESSION_BUS_ADDRESS names it).
class PrivateBus {
 public:
  PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
  }
  ~PrivateBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  GTestDBus* bus_;
  std::string address_;
};

class BusObject {
 public:
  // Called on the object's thread for each method call.
  using Handler = std::function<void(GDBusConnection* conn, const char* sender, const char* method,
                                     GVariant* params, GDBusMethodInvocation* inv)>;

  // Connects to the bus at address, serves path with the one interface of introspection and
  // asks for name.
  BusObject(const std::string& address, const char* name, const char* path,
            const char* introspection, Handler handler);
  ~BusObject();
  BusObject(const BusObject&) = delete;
  BusObject& operator=(const BusObject&) = delete;

 private:
  static void call(GDBusConnection* conn, const char* sender, const char* path, const char* iface,
                   const char* method, GVariant* params, GDBusMethodInvocation* inv, gpointer self);

  Handler handler_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
};

}  // namespace bvtest
