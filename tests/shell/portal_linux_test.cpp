// The folder picker through a stand-in for the desktop portal on a private bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "shell/browser/portal.h"
#include "tests/support/bus_object.h"

namespace bv {
namespace {

// Response is not described here: it is emitted from the request's path under another interface,
// and GDBus does not check emitted signals against this text.
const char kIntrospection[] =
    "<node><interface name='org.freedesktop.portal.FileChooser'>"
    "<method name='OpenFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface></node>";

// Answers OpenFile at once with `response` (0 chosen, 1 cancelled) and one folder.
class FakePortal {
 public:
  // object_ comes last in the initialisation too, so response_ is set before its thread can
  // deliver a call.
  FakePortal(const std::string& address, guint32 response)
      : response_(response),
        object_(address, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                kIntrospection,
                [this](GDBusConnection* c, const char* sender, const char*, GVariant* params,
                       GDBusMethodInvocation* inv) { open(c, sender, params, inv); }) {}
  std::string title() {
    std::lock_guard lk(mu_);
    return title_;
  }
  bool directory() {
    std::lock_guard lk(mu_);
    return directory_;
  }

 private:
  void open(GDBusConnection* c, const char* sender, GVariant* params, GDBusMethodInvocation* inv) {
    const char *parent, *title;
    GVariant* opts;
    g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &opts);
    // Used when the caller sends no handle_token, since the lookup then leaves it unchanged.
    const char* token = "t";
    g_variant_lookup(opts, "handle_token", "&s", &token);
    // The "b" format writes a gboolean, which is an int, so the address of a C++ bool would not
    // do.
    gboolean dir = FALSE;
    g_variant_lookup(opts, "directory", "b", &dir);
    {
      std::lock_guard lk(mu_);
      title_ = title;
      directory_ = dir;
    }
    // Builds the request path by the portal's convention, which a caller can work out beforehand:
    // the sender ":1.42" loses its colon and becomes "1_42", and with the token "t" the path ends
    // in "/request/1_42/t".
    std::string who = sender + 1;
    for (char& ch : who)
      if (ch == '.') ch = '_';
    std::string path = "/org/freedesktop/portal/desktop/request/" + who + "/" + token;
    // The reply goes out before the signal on the same connection. Response follows at once, so a
    // caller that subscribes only after reading the reply could miss it.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", path.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // The space is percent-encoded, so the test also covers decoding the URI to a path. The folder
    // is sent even with response 1, which makes the cancelled case depend on the response code and
    // not on a missing list.
    const char* uris[] = {"file:///srv/photos/Smith%20wedding", nullptr};
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
    g_dbus_connection_emit_signal(c, sender, path.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(ua{sv})", response_, &results),
                                  nullptr);
    // Released last because token may point into opts.
    g_variant_unref(opts);
  }

  guint32 response_;
  std::mutex mu_;
  std::string title_;
  bool directory_ = false;
  bvtest::BusObject object_;  // last: serves calls only while the members above exist
};

class PortalTest : public ::testing::Test {
 protected:
  bvtest::PrivateBus bus_;
  const std::string& address_ = bus_.address();
  std::atomic<bool> stop{false};
};

TEST_F(PortalTest, ChosenFolder) {
  FakePortal portal(address_, 0);
  PortalAnswer a = portalChooseFolder("Choose the wedding folder", stop);
  EXPECT_TRUE(a.answered);
  EXPECT_EQ(a.path, "/srv/photos/Smith wedding");
  EXPECT_EQ(portal.title(), "Choose the wedding folder");
  EXPECT_TRUE(portal.directory());
}

// A cancelled picker still counts as answered, only without a path. That sets it apart from a bus
// with no portal, where answered is false.
TEST_F(PortalTest, CancelledPicker) {
  FakePortal portal(address_, 1);
  PortalAnswer a = portalChooseFolder("Choose the wedding folder", stop);
  EXPECT_TRUE(a.answered);
  EXPECT_EQ(a.path, std::nullopt);
}

TEST_F(PortalTest, NoPortalOnTheBus) {
  PortalAnswer a = portalChooseFolder("Choose the wedding folder", stop);
  EXPECT_FALSE(a.answered);
}

}  // namespace
}  // namespace bv
