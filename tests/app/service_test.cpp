// App against the real stand-in service: the texts of Start and Galleries, and local sign-out.
#include <filesystem>
#include <fstream>

#include "photos/codecs/encode.h"
#include "photos/scan.h"
#include "tests/app/app_fixture.h"
#include "tests/support/devservice_harness.h"
#include "tests/support/temp_dir.h"

namespace bv {
namespace {

class AppServiceTest : public AppTest {
 protected:
  void SetUp() override { ASSERT_TRUE(svc.ok()) << svc.startError(); }

  // Builds a new App and hands it a fresh token directly, so no browser step runs. The file
  // me.json must be there afterwards, since signedOut() takes its absence as part of a sign-out. A
  // second call in one test replaces both app and token, so a later revokeToken(token) hits the
  // current one.
  void signIn() {
    makeApp(apiAt(svc.baseURL()));
    token = svc.mintToken();
    ASSERT_FALSE(app->useToken(Context::background(), token));
    ASSERT_TRUE(std::filesystem::exists(sandbox.file("me.json")));
  }
  // A pending scan of one real photo.
  void pendPhoto() {
    Image img(32, 24);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 32; ++x) {
        // Four bytes to a pixel. The factors keep the gradient inside one byte: x * 8 ends at 31 *
        // 8 = 248 and y * 10 at 23 * 10 = 230.
        uint8_t* p = img.row(y) + x * 4;
        p[0] = uint8_t(x * 8), p[1] = uint8_t(y * 10), p[2] = 90, p[3] = 255;
      }
    auto jpg = encodeJPEG(img, 90);
    ASSERT_FALSE(jpg.err);
    // The stream is a temporary, so it is closed at the end of this statement and the whole JPEG
    // is written before scan() reads the folder.
    std::ofstream(photos.sub("Smith/Ceremony/a.jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpg.value.data()), std::streamsize(jpg.value.size()));
    app->scan({(photos.path() / "Smith").string()});
  }
  bool signedOut() {
    return !app->GetView().SignedIn && !std::filesystem::exists(sandbox.file("me.json"));
  }

  bvtest::DevService svc;
  bvtest::TempDir photos;
  std::string token;
};

TEST_F(AppServiceTest, SignedInListsGalleries) {
  signIn();
  svc.createGallery(token, "June");
  auto r = app->Galleries();
  ASSERT_FALSE(r.err) << r.err.text();
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0].Title, "June");
}

TEST_F(AppServiceTest, SignedOutGalleriesAndStart) {
  makeApp(apiAt(svc.baseURL()));
  EXPECT_EQ(app->Galleries().err.text(), "this computer is not connected");
  pendPhoto();
  EXPECT_EQ(app->Start("Smith", "", "", "").text(), "Please sign in again.");
}

TEST_F(AppServiceTest, StartNeedsANameOrAGallery) {
  signIn();
  // The last text holds a tab, a no-break space and an ideographic space, so trimming has to know
  // more than the ASCII blanks.
  for (const char* blank : {"", "   ", "\t \u00a0\u3000"})
    EXPECT_EQ(app->Start(blank, "2026-06-20", "", "").text(), "Enter a gallery name") << blank;
  // With a gallery the name may be empty; here the engine answers (nothing is pending).
  Error err = app->Start("", "", "g1", "June");
  EXPECT_NE(err.text(), "Enter a gallery name");
  EXPECT_TRUE(err);
  pendPhoto();
  ASSERT_FALSE(app->Start("  Smith wedding ", "2026-06-20", "", ""));
  auto jobs = app->GetView().Jobs;
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Title, "Smith wedding");
}

TEST_F(AppServiceTest, OfflineTexts) {
  signIn();
  pendPhoto();
  app.reset();
  // The stored account keeps the computer signed in; the service is not reachable.
  makeApp(apiAt("http://127.0.0.1:9"));
  ASSERT_FALSE(app->useToken(Context::background(), token));
  // The new App gets a scan of its own; the photo is written again over the same path.
  pendPhoto();
  EXPECT_EQ(app->Galleries().err.text(), "No internet connection");
  EXPECT_EQ(app->Start("Smith", "", "", "").text(),
            "No internet connection. Try again when you are online.");
  EXPECT_TRUE(app->GetView().SignedIn);
}

TEST_F(AppServiceTest, RefusedComputerIsSignedOutLocally) {
  signIn();
  ASSERT_EQ(svc.revokeToken(token), 1);
  EXPECT_TRUE(is(app->Galleries().err, errNotConnected));
  EXPECT_TRUE(signedOut());

  // The first half used up the token and the account file, so Start needs a new sign-in before the
  // same refusal is tried on it.
  signIn();
  pendPhoto();
  ASSERT_EQ(svc.revokeToken(token), 1);
  EXPECT_EQ(app->Start("Smith", "", "", "").text(), "Please sign in again.");
  EXPECT_TRUE(signedOut());
}

TEST_F(AppServiceTest, JobThatFindsTheComputerSignedOutSignsOutAtTheNextPush) {
  signIn();
  pendPhoto();
  // Only requests for upload URLs get the 401, so Start still succeeds and the refusal meets the
  // job while it runs.
  svc.failNext("/api/device/upload-url", 100, 401);
  ASSERT_FALSE(app->Start("Smith", "", "", ""));
  // Pushes run as the test releases them; one of them finds the engine's mark.
  ASSERT_TRUE(bvtest::waitFor([&] {
    gate.release();
    auto v = views();
    return !v.empty() && v.back()["signed_in"] == false;
  }));
  EXPECT_TRUE(signedOut());
  EXPECT_EQ(app->GetView().Jobs.at(0).PausedBy, "signedout") << "the job stays";
}

}  // namespace
}  // namespace bv
