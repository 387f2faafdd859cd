// Who the browser host lets in, and one running copy per user.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "shell/browser/guard.h"
#include "shell/instance.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace bv {
namespace {

// An empty origin passes, but the literal text "null" does not. Otherwise scheme, host and port
// must all agree: with port 4100, 4101 fails on the port alone and https on the scheme alone.
TEST(Guard, Origin) {
  EXPECT_TRUE(ownOrigin("", 4100));
  EXPECT_TRUE(ownOrigin("http://127.0.0.1:4100", 4100));
  EXPECT_FALSE(ownOrigin("http://127.0.0.1:4101", 4100));
  EXPECT_FALSE(ownOrigin("https://127.0.0.1:4100", 4100));
  EXPECT_FALSE(ownOrigin("null", 4100));
  EXPECT_FALSE(ownOrigin("http://evil.example", 4100));
}

TEST(Guard, Cookies) {
  EXPECT_EQ(cookieValue("a=1; brimvale_session=xyz; b=2", "brimvale_session"), "xyz");
  EXPECT_EQ(cookieValue("brimvale_session=xyz", "brimvale_session"), "xyz");
  // The name has to match a whole cookie name: a plain substring search would find it one
  // character in and return xyz.
  EXPECT_EQ(cookieValue("xbrimvale_session=xyz", "brimvale_session"), "");
  EXPECT_EQ(cookieValue("", "brimvale_session"), "");
}

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    // The value is copied before setenv, which may invalidate the pointer from getenv. An unset
    // variable leaves saved empty, and TearDown then unsets it again.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved = old;
    setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1);
  }
  void TearDown() override {
    if (saved.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  }
  bvtest::TempDir dir;
  std::string saved;
};

TEST_F(InstanceTest, SecondLaunchTellsTheRunningCopy) {
  std::atomic<int> launches{0};
  {
    SingleInstance first("com.brimvale.test");
    ASSERT_FALSE(first.secondary());
    first.onLaunch([&] { ++launches; }, "Brimvale Uploader: open http://127.0.0.1:1/");
    // Each pass ends its own second copy, so the second pass shows that the running copy still
    // answers after one later launch has come and gone.
    for (int i = 1; i <= 2; ++i) {
      SingleInstance second("com.brimvale.test");
      EXPECT_TRUE(second.secondary());
      EXPECT_EQ(second.answer(), "Brimvale Uploader: open http://127.0.0.1:1/")
          << "a later launch prints what the first did";
      EXPECT_TRUE(bvtest::waitFor([&] { return launches == i; }));
    }
    SingleInstance other("com.brimvale.other");
    EXPECT_FALSE(other.secondary()) << "another identifier is another program";
  }
  // Once the running copy ends, the next launch runs.
  SingleInstance again("com.brimvale.test");
  EXPECT_FALSE(again.secondary());
}

// A launch while the running copy ends is not handed to it: it waits, then runs.
TEST_F(InstanceTest, ALaunchWhileTheRunningCopyEndsRunsOnceItHasGone) {
  // Held by pointer so that the test can end the running copy with reset() while the other thread
  // is still inside its constructor.
  auto first = std::make_unique<SingleInstance>("com.brimvale.test");
  std::atomic<int> launches{0};
  first->onLaunch([&] { ++launches; });
  first->endLaunches();
  std::atomic<bool> runs{false};
  std::thread next([&] { runs = !SingleInstance("com.brimvale.test").secondary(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the launch is waiting
  first.reset();
  // Joining first means that the launch has finished, so the two checks below read final values.
  next.join();
  EXPECT_TRUE(runs);
  EXPECT_EQ(launches, 0);
}

}  // namespace
}  // namespace bv
