// The bound on originals sent at once, against a made-up link on a made-up clock.
#include "engine/inflight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace bv {
namespace {

using namespace std::chrono_literals;

// Each body streams at most perStream bytes a second and waits rtt for its answer; together
// they get at most cap.
struct FakeLink {
  double cap, perStream = 40e6, rtt = 0.2, size = 10e6;
  double rate(int bodies) const { return std::min(cap, bodies * size / (size / perStream + rtt)); }
};

struct Drive {
  InFlight window;
  InFlight::Time now{1h};
  std::vector<int> limits;  // one a second

  // Keeps every slot taken for secs of made-up time, as a job with photos to spare does.
  void run(const FakeLink& link, int secs) {
    for (int tick = 0; tick < secs * 10; ++tick) {
      int n = window.limit();
      for (int i = 0; i < n; ++i) ASSERT_TRUE(window.acquire(Context::background()));
      window.answered(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::duration<double>(link.rtt)),
                      int64_t(link.size));
      now += 100ms;
      window.sent(int64_t(link.rate(n) / 10), now);
      for (int i = 0; i < n; ++i) window.release();
      if (tick % 10 == 9) limits.push_back(window.limit());
    }
  }
};

TEST(InFlight, GrowsWhileTheLinkGainsAndStepsBackWhenItDoesNot) {
  Drive d;
  FakeLink link{100e6};  // 22 MB/s a body: the cap is reached with 5
  d.run(link, 30);
  // It climbs one at a time from 2 while each step gains.
  ASSERT_GE(d.limits.size(), 3u);
  EXPECT_EQ(d.limits.front(), 2);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(d.limits[i], d.limits[i - 1] + 1) << "second " << i;
  // Then it settles on the fewest bodies that fill the link, trying one fewer now and then.
  for (size_t i = 8; i < d.limits.size(); ++i) {
    EXPECT_GE(d.limits[i], 4) << "second " << i;
    EXPECT_LE(d.limits[i], 6) << "second " << i;
  }
  EXPECT_EQ(d.limits.back(), 5);
}

TEST(InFlight, NeverPassesTheBoundAndShrinksWhenTheLinkNarrows) {
  Drive d;
  FakeLink wide{1e9};  // no step ever stops gaining
  d.run(wide, 20);
  EXPECT_EQ(*std::max_element(d.limits.begin(), d.limits.end()), 12);
  EXPECT_EQ(d.limits.back(), 12);

  FakeLink narrow{30e6};  // two bodies fill it
  d.run(narrow, 30);
  std::vector<int> after(d.limits.begin() + 20, d.limits.end());
  EXPECT_TRUE(std::is_sorted(after.rbegin(), after.rend())) << "only shrinks";
  EXPECT_LE(after.back(), 3);
}

TEST(InFlight, APauseLeavesNothingInFlight) {
  InFlight window;
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::vector<std::jthread> senders;
  std::atomic<int> sent{0};
  for (int i = 0; i < 6; ++i)
    senders.emplace_back([&, ctx = ctx] {
      while (window.acquire(ctx)) {
        ++sent;
        (void)ctx.waitFor(1ms);
        window.release();
      }
    });
  while (sent < 20) std::this_thread::yield();
  EXPECT_LE(window.busy(), window.limit());
  cancel();
  senders.clear();  // joined: every one returned
  EXPECT_EQ(window.busy(), 0);
  EXPECT_FALSE(window.acquire(ctx)) << "no slot once paused";
}

}  // namespace
}  // namespace bv
