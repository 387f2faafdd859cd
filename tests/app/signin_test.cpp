// App's side of the browser sign-in: one flow at a time and the texts of its failures.
#include <atomic>

#include "tests/app/app_fixture.h"

namespace bv {
namespace {

class SignInTest : public AppTest {
 protected:
  // A sign-in whose browser step waits until the test lets it end with `result`.
  void makeWithConnect() {
    AppDeps d;
    // Counts the entry, opens the page and then polls every millisecond. A done context also ends
    // the wait, so the flow does not hang on `finish` alone.
    d.connect = [this](const Context& ctx, const OpenURL& open,
                       const StoreToken&) -> Result<std::string> {
      ++flows;
      (void)open("https://brimvale.example/connect.html");
      while (!finish && !ctx.done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return result;
    };
    makeApp(std::move(d));
  }
  bool connecting() { return app->GetView().Connecting; }

  // The flow runs off the test's thread, hence the atomics. `result` is a plain Error, so a test
  // sets it before SignIn().
  std::atomic<int> flows{0};
  std::atomic<bool> finish{false};
  Error result;
};

TEST_F(SignInTest, PressedTwiceStartsOneFlow) {
  makeWithConnect();
  result = Error("cancelled");
  app->SignIn();
  app->SignIn();
  ASSERT_TRUE(bvtest::waitFor([&] { return flows == 1; }));
  EXPECT_TRUE(connecting());
  EXPECT_EQ(shell.opened(), std::vector<std::string>{"https://brimvale.example/connect.html"});
  finish = true;
  ASSERT_TRUE(bvtest::waitFor([&] { return !connecting(); }));
  app.reset();
  // Read again once App is gone, so that a second flow which started late would be counted too.
  EXPECT_EQ(flows, 1);
}

TEST_F(SignInTest, FailuresShownOnThePage) {
  struct Case {
    Error err;
    const char* shown;
  };
  // A wrapped errNoInternet must still be recognised. The last two get the general text, and the
  // service's own words about the code stay off the page.
  const Case cases[] = {
      {Error("cancelled"), "Sign in was cancelled."},
      {wrap(errNoInternet, "claim"), "No internet connection. Try again when you are online."},
      {Error("sign in timed out"), "Could not sign in. Please try again."},
      {Error::api(400, "This sign-in code is not valid."), "Could not sign in. Please try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.text());
    // Set before the flow starts, so that it ends without waiting.
    finish = true;
    result = c.err;
    makeWithConnect();
    // The shell outlives the App of each round and its count goes on, so a case looks for one more
    // than before.
    int shownBefore = shell.shown();
    app->SignIn();
    ASSERT_TRUE(bvtest::waitFor([&] { return app->GetView().ConnectErr == c.shown; }));
    EXPECT_FALSE(connecting());
    ASSERT_TRUE(bvtest::waitFor([&] { return shell.shown() == shownBefore + 1; }))
        << "the window comes forward when the flow ends";
    app.reset();
  }
}

TEST_F(SignInTest, NoBrowserEndsTheFlowAtOnce) {
  makeApp();  // the real flow, its listener and its 600 s wait
  shell.setOpenWorks(false);
  app->SignIn();
  ASSERT_TRUE(bvtest::waitFor(
      [&] { return app->GetView().ConnectErr == "Could not sign in. Please try again."; }));
  EXPECT_FALSE(connecting());
}

TEST_F(SignInTest, CancelLeavesTheWaitAndTheFlowStillReports) {
  makeWithConnect();
  result = Error("cancelled");
  app->SignIn();
  ASSERT_TRUE(bvtest::waitFor([&] { return flows == 1; }));
  app->CancelSignIn();
  // The page stops waiting at once, while the flow itself has not been told to finish; its text is
  // expected after that, and the window comes up once.
  EXPECT_FALSE(connecting());
  EXPECT_EQ(app->GetView().ConnectErr, "");
  finish = true;
  ASSERT_TRUE(
      bvtest::waitFor([&] { return app->GetView().ConnectErr == "Sign in was cancelled."; }));
  EXPECT_EQ(shell.shown(), 1);
}

}  // namespace
}  // namespace bv
