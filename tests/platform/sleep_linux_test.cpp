// The sleep block against a small stand-in for logind on a private bus.
#include "platform/sleep.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bv {
namespace {

const char kIntrospection[] =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='h' direction='out'/></method></interface></node>";

// Answers Inhibit with the write end of a pipe and keeps the read end, as logind keeps its
// side of the lock: the lock ends when the read end sees the other side closed.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeLogind::call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn_, "/org/freedesktop/login1", info->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* r = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_main_context_pop_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(ctx_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
  }
  ~FakeLogind() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_object_unref(conn_);
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
    for (int fd : held_) close(fd);
  }

  std::vector<std::string> requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  // Whether the lock handed out first is still held; `wait` bounds how long to wait for its
  // end. The read end reports POLLHUP once every copy of the write end is closed, the bus's
  // own copy included, which goes when the reply has been sent.
  bool firstHeld(int waitMs = 0) {
    int fd;
    {
      std::lock_guard lk(mu_);
      fd = held_.at(0);
    }
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, waitMs) == 0;
  }

 private:
  static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                   GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* f = static_cast<FakeLogind*>(self);
    const char *what, *who, *why, *mode;
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    int p[2];
    if (std::string(method) != "Inhibit" || pipe(p) != 0) return;
    {
      std::lock_guard lk(f->mu_);
      f->requests_.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
      f->held_.push_back(p[0]);
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&p[1], 1);  // takes the write end
    g_dbus_method_invocation_return_value_with_unix_fd_list(inv, g_variant_new("(h)", 0), fds);
    g_object_unref(fds);
  }

  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
};

class SleepBlockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    // The code under test asks the system bus; make this private bus the system bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", g_test_dbus_get_bus_address(bus_), 1);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  static GTestDBus* bus_;
};
GTestDBus* SleepBlockTest::bus_ = nullptr;

TEST_F(SleepBlockTest, WithoutLogindNothingIsHeldAndNothingFails) {
  EXPECT_EQ(blockSleep(), nullptr);
}

TEST_F(SleepBlockTest, HoldsASleepLockUntilDropped) {
  FakeLogind logind(g_test_dbus_get_bus_address(bus_));
  auto block = blockSleep();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(logind.requests(),
            std::vector<std::string>{"sleep|Brimvale Uploader|Uploading photos|block"});
  EXPECT_TRUE(logind.firstHeld());
  block.reset();
  EXPECT_FALSE(logind.firstHeld(10000));
}

}  // namespace
}  // namespace bv
