#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/context.h"

namespace bv {
using namespace std::chrono_literals;

TEST(Context, CancelEndsWaitsAndRunsCallbacksOnce) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  int calls = 0;
  auto cb = ctx.onCancel([&] { ++calls; });
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(5ms);
    c();
  });
  auto start = std::chrono::steady_clock::now();
  Error err = ctx.waitFor(60s);
  t.join();
  EXPECT_TRUE(is(err, errCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  cancel();
  EXPECT_EQ(calls, 1);
  // Registering after the end runs at once.
  auto late = ctx.onCancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(Context, ParentCancelReachesChildrenButNotTheOtherWay) {
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withCancel(parent);
  auto [grandchild, cancelGrand] = Context::withCancel(child);
  cancelChild();
  EXPECT_TRUE(grandchild.done());
  EXPECT_FALSE(parent.done());
  auto [other, cancelOther] = Context::withCancel(parent);
  cancelParent();
  EXPECT_TRUE(is(other.err(), errCanceled));
}

TEST(Context, DeadlineEndsWithItsOwnErrorAndIsInherited) {
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 20ms);
  auto [child, cancelChild] = Context::withTimeout(ctx, 1h);
  ASSERT_TRUE(child.deadline());
  EXPECT_EQ(*child.deadline(), *ctx.deadline());
  EXPECT_FALSE(ctx.err());
  std::atomic<int> fired{0};
  auto cb = child.onCancel([&] { ++fired; });
  EXPECT_TRUE(is(child.waitFor(10s), errDeadline));
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(is(ctx.err(), errDeadline));
  cancel();  // too late: the deadline stays the reason
  EXPECT_TRUE(is(ctx.err(), errDeadline));
}

TEST(Context, DroppedCallbackDoesNotRun) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  bool ran = false;
  { auto cb = ctx.onCancel([&] { ran = true; }); }
  cancel();
  EXPECT_FALSE(ran);
}

}  // namespace bv
