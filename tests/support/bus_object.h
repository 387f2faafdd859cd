// A D-Bus object of a test's own, served on a thread of its own from a private bus, under a
// well-known name: a stand-in for a system service (logind, the desktop portal).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <thread>

namespace bvtest {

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
