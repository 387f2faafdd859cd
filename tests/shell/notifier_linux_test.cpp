// Desktop notifications against a stand-in notification service on a private bus.
#include "shell/notifier.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/bus_object.h"
#include "tests/support/wait.h"

namespace bv {
namespace {

// The argument types add up to (susssasa{sv}i), which has to agree with the format string in
// notify(). GDBus checks a call against this description and refuses a mismatch before the handler
// runs.
const char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "</interface></node>";

// Records each Notify and answers it with the next id; click() emits ActionInvoked to the
// caller, as a desktop does when the user clicks the notification.
class FakeNotifications {
 public:
  struct Shown {
    std::string app, icon, title, body;
    std::vector<std::string> actions;
    std::string desktopEntry;
  };

  // The handler runs on the BusObject's thread while the test calls shown() and click() from its
  // own, so mu_ guards what they share.
  explicit FakeNotifications(const std::string& address)
      : object_(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                kIntrospection,
                [this](GDBusConnection* c, const char* sender, const char*, GVariant* params,
                       GDBusMethodInvocation* inv) { notify(c, sender, params, inv); }) {}

  // Returns a copy made under the lock, so a test can look through it while the service thread
  // adds more.
  std::vector<Shown> shown() {
    std::lock_guard lk(mu_);
    return shown_;
  }
  // Goes to the sender of the latest Notify, whichever id is given, so a test can send an id that
  // was not handed out. At least one Notify must have been recorded, since conn_ is null until
  // then.
  void click(guint32 id, const char* action) {
    GDBusConnection* c;
    std::string to;
    {
      std::lock_guard lk(mu_);
      c = conn_, to = sender_;
    }
    g_dbus_connection_emit_signal(c, to.c_str(), "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, action), nullptr);
  }

 private:
  void notify(GDBusConnection* c, const char* sender, GVariant* params,
              GDBusMethodInvocation* inv) {
    const char *app, *icon, *title, *body;
    guint32 replaces;
    const char** actions = nullptr;
    GVariant* hints = nullptr;
    gint32 expire;
    // The & strings point into params and are not freed. ^a&s allocates the array alone, hence
    // g_free and not g_strfreev below, and @a{sv} hands over a reference that needs its own unref.
    g_variant_get(params, "(&su&s&s&s^a&s@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions,
                  &hints, &expire);
    Shown s{app, icon, title, body, {}, {}};
    for (const char** a = actions; a && *a; ++a) s.actions.push_back(*a);
    // The lookup leaves entry as it is when the hint is missing or not a string, so desktopEntry
    // then ends up empty. A found string belongs to hints and is copied before the unref.
    const char* entry = "";
    g_variant_lookup(hints, "desktop-entry", "&s", &entry);
    s.desktopEntry = entry;
    guint32 id;
    {
      // One locked step stores the entry together with its connection and sender, so a test that
      // sees the entry through shown() can click at once.
      std::lock_guard lk(mu_);
      shown_.push_back(s);
      // The first notification gets 41 and the second 42, so an id cannot be mistaken for a count
      // or an index.
      id = guint32(shown_.size()) + 40;
      conn_ = c, sender_ = sender;
    }
    g_free(actions);
    g_variant_unref(hints);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
  }

  std::mutex mu_;
  std::vector<Shown> shown_;
  GDBusConnection* conn_ = nullptr;
  std::string sender_;
  bvtest::BusObject object_;  // last: serves calls only while the members above exist
};

class NotifierTest : public ::testing::Test {
 protected:
  // The bus comes up before the test body runs and sets the session bus address, which is how a
  // DesktopNotifier, given no address, reaches the service.
  bvtest::PrivateBus bus_;
  const std::string& address_ = bus_.address();
  std::atomic<int> clicks{0};
};

TEST_F(NotifierTest, ShowsTheNotificationAndItsClickOpensTheWindow) {
  FakeNotifications service(address_);
  DesktopNotifier notifier([this] { ++clicks; });
  notifier.post("Garden Wedding is uploaded", "302 photos");
  // The call arrives on the service's thread, so the test has to wait for it. The assertion ends
  // the test on a timeout, before shown()[0] would read an empty vector.
  ASSERT_TRUE(bvtest::waitFor([&] { return service.shown().size() == 1; }));
  FakeNotifications::Shown s = service.shown()[0];
  EXPECT_EQ(s.app, "Brimvale Uploader");
  EXPECT_EQ(s.icon, "brimvale-uploader");
  EXPECT_EQ(s.title, "Garden Wedding is uploaded");
  EXPECT_EQ(s.body, "302 photos");
  EXPECT_EQ(s.actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_EQ(s.desktopEntry, "com.brimvale.uploader");

  // Clicks on another program's notification, or on another action, are not ours.
  service.click(7, "default");
  service.click(41, "other");
  // Signals on one connection arrive in the order they were sent, so the two clicks above reach
  // the notifier before this one.
  service.click(41, "default");
  ASSERT_TRUE(bvtest::waitFor([&] { return clicks == 1; }));
  notifier.post("Garden Wedding is uploaded", "1 photo");
  ASSERT_TRUE(bvtest::waitFor([&] { return service.shown().size() == 2; }));
  // Checked again after another round trip: had an earlier click counted, the wait above could
  // have passed on that one, with the total rising later.
  EXPECT_EQ(clicks, 1);
}

TEST_F(NotifierTest, WithoutAServiceOrABusNothingHappens) {
  {
    // The private bus is up here but nobody owns the notification name; the second half takes the
    // bus address away as well.
    DesktopNotifier notifier([this] { ++clicks; });
    notifier.post("Garden Wedding is uploaded", "302 photos");
  }  // ends at once, with the call answered by the bus or not
  // Copied into a string because the pointer from g_getenv may not outlive the unset that follows.
  std::string saved = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  {
    DesktopNotifier notifier([this] { ++clicks; });
    notifier.post("Garden Wedding is uploaded", "302 photos");
  }
  g_setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), TRUE);
  EXPECT_EQ(clicks, 0);
}

}  // namespace
}  // namespace bv
