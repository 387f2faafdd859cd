// The keep-awake holder: one sleep block while the last word was "on", asked off the caller.
#include "platform/sleep.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/wait.h"

namespace bv {
namespace {

struct Counts {
  std::atomic<int> asked{0}, live{0};
};

class CountedBlock final : public SleepBlock {
 public:
  explicit CountedBlock(Counts& c) : c_(c) { ++c_.live; }
  ~CountedBlock() override { --c_.live; }

 private:
  Counts& c_;
};

KeepAwake::Blocker counted(Counts& c, bool available = true) {
  return [&c, available]() -> std::unique_ptr<SleepBlock> {
    ++c.asked;
    if (!available) return nullptr;
    return std::make_unique<CountedBlock>(c);
  };
}

TEST(KeepAwake, HoldsOneBlockWhileOnAndDropsItWhenOffOrGone) {
  Counts c;
  {
    KeepAwake awake(counted(c));
    awake.set(true);
    ASSERT_TRUE(bvtest::waitFor([&] { return c.live == 1; }));
    awake.set(true);  // the same word again asks nothing more
    awake.set(false);
    ASSERT_TRUE(bvtest::waitFor([&] { return c.live == 0; }));
    EXPECT_EQ(c.asked, 1);
    awake.set(true);
    ASSERT_TRUE(bvtest::waitFor([&] { return c.live == 1; }));
  }
  EXPECT_EQ(c.live, 0);  // gone with the holder
}

TEST(KeepAwake, FollowsTheLastWordOfABurst) {
  for (bool last : {true, false}) {
    Counts c;
    KeepAwake awake(counted(c));
    for (int i = 0; i < 100; ++i) awake.set(i % 2 == 0);
    awake.set(last);
    ASSERT_TRUE(bvtest::waitFor([&] { return c.live == (last ? 1 : 0); }));
    EXPECT_LE(c.live, 1);
  }
}

TEST(KeepAwake, WithoutTheFacilityItAsksOnceAndGoesOn) {
  Counts c;
  KeepAwake awake(counted(c, false));
  awake.set(true);
  ASSERT_TRUE(bvtest::waitFor([&] { return c.asked == 1; }));
  awake.set(true);  // no retry loop: the word is the same
  awake.set(false);
  EXPECT_EQ(c.live, 0);
  EXPECT_EQ(c.asked, 1);
}

}  // namespace
}  // namespace bv
