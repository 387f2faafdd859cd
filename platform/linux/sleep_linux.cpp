// A logind inhibitor lock of type "sleep", mode "block": held while its file descriptor is open.
#include "platform/sleep.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace bv {
namespace {

// Owns the inhibitor's descriptor: the destructor closes it, so the lock lasts as long as the
// object.
class LogindBlock final : public SleepBlock {
 public:
  explicit LogindBlock(int fd) : fd_(fd) {}
  ~LogindBlock() override { close(fd_); }

 private:
  int fd_;
};

// Frees p with the function given as template argument and skips null; p is open to access so that
// a C call can fill it through its address.
template <class T, void (*Free)(T*)>
struct GPtr {
  T* p = nullptr;
  ~GPtr() {
    if (p) Free(p);
  }
};
// g_object_unref takes an untyped pointer, so these wrappers give it the signature that Free
// needs.
void unrefObject(GDBusConnection* c) { g_object_unref(c); }
void unrefFDList(GUnixFDList* l) { g_object_unref(l); }

}  // namespace

std::unique_ptr<SleepBlock> blockSleep() {
  GPtr<GDBusConnection, unrefObject> bus{g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)};
  if (!bus.p) return nullptr;
  GPtr<GUnixFDList, unrefFDList> fds;
  // The reply carries only an index into the descriptor list that comes beside it; the call gives
  // up after 5000 ms.
  GPtr<GVariant, g_variant_unref> reply{g_dbus_connection_call_with_unix_fd_list_sync(
      bus.p, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", "sleep", "Brimvale Uploader", "Uploading photos", "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds.p, nullptr, nullptr)};
  if (!reply.p || !fds.p) return nullptr;
  gint32 index = -1;
  g_variant_get(reply.p, "(h)", &index);
  int fd = g_unix_fd_list_get(fds.p, index, nullptr);  // a duplicate that we own
  if (fd < 0) return nullptr;
  return std::make_unique<LogindBlock>(fd);
}

}  // namespace bv
