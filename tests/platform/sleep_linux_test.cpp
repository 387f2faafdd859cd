// The sleep block against a small stand-in for logind on a private bus.
#include "platform/sleep.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/bus_object.h"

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
  explicit FakeLogind(const std::string& address)
      : object_(address, "org.freedesktop.login1", "/org/freedesktop/login1", kIntrospection,
                [this](GDBusConnection*, const char*, const char* method, GVariant* params,
                       GDBusMethodInvocation* inv) { inhibit(method, params, inv); }) {}
  ~FakeLogind() {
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
  void inhibit(const char* method, GVariant* params, GDBusMethodInvocation* inv) {
    const char *what, *who, *why, *mode;
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    int p[2];
    if (std::string(method) != "Inhibit" || pipe(p) != 0) return;
    {
      std::lock_guard lk(mu_);
      requests_.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
      held_.push_back(p[0]);
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&p[1], 1);  // takes the write end
    g_dbus_method_invocation_return_value_with_unix_fd_list(inv, g_variant_new("(h)", 0), fds);
    g_object_unref(fds);
  }

  std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
  bvtest::BusObject object_;  // last: serves calls only while the members above exist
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
