// Signing in where the Secret Service cannot be asked: the token is kept with a key of its own
// in the application folder, the settings say so, and a restart is still signed in.
#include <sys/stat.h>

#include <filesystem>

#include "tests/app/app_fixture.h"
#include "tests/support/devservice_harness.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

class KeyStoreTest : public AppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.ok()) << svc.startError();
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);  // no session bus
  }
  bool signedIn() { return app->GetView().SignedIn; }

  bvtest::DevService svc;
};

TEST_F(KeyStoreTest, SignInAndRestartWithoutASecretService) {
  std::string token = svc.mintToken();
  AppDeps d = apiAt(svc.baseURL());
  d.connect = [&](const Context&, const OpenURL&, const StoreToken& store) -> Result<std::string> {
    if (Error err = store(token)) return err;
    return token;
  };
  makeApp(d);
  app->SignIn();
  ASSERT_TRUE(bvtest::waitFor([&] { return signedIn(); }));
  EXPECT_EQ(app->GetView().ConnectErr, "");
  EXPECT_TRUE(app->GetView().WithoutKeyring);
  EXPECT_EQ(toJSON(app->GetView())["without_keyring"], true);
  struct stat st {};
  ASSERT_EQ(stat(sandbox.file("token.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  app.reset();  // a restart
  makeApp(apiAt(svc.baseURL()));
  app->startUp(true);
  // Signed in from me.json at once; the key store's answer follows once the token is in use.
  ASSERT_TRUE(bvtest::waitFor([&] { return signedIn() && app->GetView().WithoutKeyring; }));

  app->SignOut();
  EXPECT_FALSE(app->GetView().WithoutKeyring);
  EXPECT_FALSE(fs::exists(sandbox.file("token.key")));
  EXPECT_FALSE(fs::exists(sandbox.file("token.bin")));
}

}  // namespace
}  // namespace bv
