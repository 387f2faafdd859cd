#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/context.h"
#include "base/semaphore.h"

namespace bv {
using namespace std::chrono_literals;

namespace {

// Polls pred for up to 10 s.
bool eventually(const std::function<bool()>& pred) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

}  // namespace

TEST(Context, CancelEndsWaitsAndRunsCallbacksOnce) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::atomic<int> calls = 0;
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
  auto [far, cancelFar] = Context::withTimeout(Context::background(), 1h);
  EXPECT_FALSE(far.err());
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 20ms);
  auto [child, cancelChild] = Context::withTimeout(ctx, 1h);
  ASSERT_TRUE(child.deadline());
  EXPECT_EQ(*child.deadline(), *ctx.deadline());
  std::atomic<int> fired{0};
  auto cb = child.onCancel([&] { ++fired; });
  EXPECT_TRUE(is(child.waitFor(10s), errDeadline));
  EXPECT_TRUE(eventually([&] { return fired == 1; }));
  EXPECT_TRUE(is(ctx.err(), errDeadline));
  cancel();  // too late: the deadline stays the reason
  EXPECT_TRUE(is(ctx.err(), errDeadline));
}

// The deadline ends the context on its own timer: asking has no side effects, callbacks never
// run on the thread that asks, and a wait that never asks still ends.
TEST(Context, DeadlineEndsFromATimerNotFromTheAsker) {
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 20ms);
  std::promise<std::thread::id> ranOn;
  auto cb = ctx.onCancel([&] { ranOn.set_value(std::this_thread::get_id()); });
  auto got = ranOn.get_future();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);  // nobody asked
  EXPECT_NE(got.get(), std::this_thread::get_id());
  EXPECT_TRUE(is(ctx.err(), errDeadline));
}

// Waits that ask with their own mutex held, and whose wake-up callback takes that mutex.
TEST(Context, DeadlineEndsASemaphoreWait) {
  auto sem = std::make_shared<Semaphore>(0);
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 50ms);
  auto result = std::make_shared<std::promise<bool>>();
  std::thread([sem, result, c = ctx] { result->set_value(sem->acquire(c)); }).detach();
  auto got = result->get_future();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready) << "the wait hangs";
  EXPECT_FALSE(got.get());
}

// Children with deadlines of their own, made while their parent is being cancelled.
TEST(Context, ChildrenMadeWhileTheParentEnds) {
  for (int i = 0; i < 200; ++i) {
    auto [parent, cancelParent] = Context::withCancel(Context::background());
    std::thread t([c = cancelParent] { c(); });
    auto [child, cancelChild] = Context::withTimeout(parent, 1h);
    t.join();
    EXPECT_TRUE(is(child.waitFor(10s), errCanceled));
  }
}

TEST(Context, DroppedCallbackDoesNotRun) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  bool ran = false;
  {
    auto cb = ctx.onCancel([&] { ran = true; });
  }
  cancel();
  EXPECT_FALSE(ran);
}

// Dropping a registration while its callback runs elsewhere waits for the callback to finish.
TEST(Context, DroppingARegistrationWaitsForItsRunningCallback) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::atomic<bool> started{false}, finished{false};
  auto cb = std::make_unique<CancelCallback>(ctx.onCancel([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  std::thread t([c = cancel] { c(); });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  cb.reset();
  EXPECT_TRUE(finished);
  t.join();
  // A callback may drop its own registration.
  auto [own, cancelOwn] = Context::withCancel(Context::background());
  std::unique_ptr<CancelCallback> self;
  self = std::make_unique<CancelCallback>(own.onCancel([&] { self.reset(); }));
  cancelOwn();
  EXPECT_FALSE(self);
}

}  // namespace bv
