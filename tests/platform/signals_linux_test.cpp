// Requests to end the program reach the handler, from whichever thread they land on.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/signals.h"

namespace bv {
namespace {

bool waitFor(const std::atomic<int>& n, int want) {
  for (int i = 0; i < 2000 && n < want; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return n == want;
}

TEST(EndRequests, TermAndIntCallTheHandler) {
  std::atomic<int> calls{0};
  {
    EndRequests ends([&] { ++calls; });
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(waitFor(calls, 1));
    // A signal that lands on another thread reaches it too.
    std::thread other([] { (void)raise(SIGINT); });
    other.join();
    EXPECT_TRUE(waitFor(calls, 2));
  }
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the default comes back when it ends";
}

}  // namespace
}  // namespace bv
