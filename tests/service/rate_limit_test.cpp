// The shared upload limit: storage PUTs to the stand-in service, timed on a virtual clock.
#ifdef BRIMVALE_HAVE_DEVSERVICE_HARNESS

#include "service/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service/api.h"
#include "tests/support/devservice_harness.h"
#include "tests/support/virtual_clock.h"

namespace bv {
namespace {

// Four bodies of 10 MB sent at once through one limit; the limit may change once a number of
// bytes went out. Time on the virtual clock passes only while the limit holds bodies back.
TEST(RateLimit, ConcurrentPutsShareOneBudgetAndFollowAChangeAtOnce) {
  bvtest::DevService svc;
  ASSERT_TRUE(svc.ok()) << svc.startError();
  auto api = NewAPI(svc.mintToken(), svc.baseURL());
  auto me = api->Me(Context::background());
  ASSERT_FALSE(me.err) << me.err.text();
  std::string gallery = svc.createGallery(api->Token, "Limit");
  const std::string body(10'000'000, 'x');
  constexpr int64_t kTotal = 40'000'000;

  struct Case {
    const char* name;
    int64_t mbps, thenMbps;  // thenMbps < 0: no change
    int64_t changeAfter;     // bytes
  } cases[] = {
      {"10 Mbit/s throughout", 10, -1, 0}, {"raised", 5, 20, 5'000'000},
      {"lowered", 100, 10, 20'000'000},    {"set during an unlimited upload", 0, 10, 10'000'000},
      {"lifted", 10, 0, 10'000'000},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bvtest::VirtualClock clock;
    RateLimit limit(clock);
    limit.set(bytesPerSecond(c.mbps));
    std::atomic<int64_t> sent{0};
    std::atomic<double> changedAt{-1};
    auto progress = [&](int64_t n) {
      int64_t before = sent.fetch_add(n);
      if (c.thenMbps >= 0 && before < c.changeAfter && before + n >= c.changeAfter) {
        changedAt = clock.seconds();
        limit.set(bytesPerSecond(c.thenMbps));
      }
    };
    std::vector<std::thread> puts;
    std::vector<Error> errs(4);
    for (int i = 0; i < 4; ++i) {
      std::string key = "studios/" + me.value.StudioID + "/" + gallery + "/orig/p" +
                        std::to_string(++serial) + ".jpg";
      puts.emplace_back([&, i, key] {
        Opener open = [&]() -> Result<std::unique_ptr<Reader>> {
          return std::unique_ptr<Reader>(std::make_unique<LimitedReader>(
              std::make_unique<BytesReader>(body), limit, Context::background()));
        };
        errs[i] = api->Upload(Context::background(), key, "image/jpeg", int64_t(body.size()), open,
                              progress);
      });
    }
    for (auto& t : puts) t.join();
    for (const Error& e : errs) {
      ASSERT_FALSE(e) << e.text();
    }
    EXPECT_EQ(sent.load(), kTotal);

    // What the time should be: the bytes before the change at the first rate, the rest at the
    // second; an unlimited part takes no time on this clock.
    auto secs = [](int64_t bytes, int64_t mbps) {
      return mbps > 0 ? double(bytes) / double(bytesPerSecond(mbps)) : 0.0;
    };
    double want = c.thenMbps < 0
                      ? secs(kTotal, c.mbps)
                      : secs(c.changeAfter, c.mbps) + secs(kTotal - c.changeAfter, c.thenMbps);
    if (c.thenMbps < 0) {
      EXPECT_NEAR(want, 32.0, 1e-9);
    }
    EXPECT_NEAR(clock.seconds(), want, want * 0.02 + 0.05);
    if (c.thenMbps >= 0) {
      ASSERT_GE(changedAt.load(), 0.0);
      // The new rate held from the change on, give or take a second.
      EXPECT_NEAR(clock.seconds() - changedAt, secs(kTotal - c.changeAfter, c.thenMbps), 1.0);
    }
  }
}

// Small bodies read through a large buffer: each read near the end takes more than it sends,
// and the budget gets the difference back, so a limit holds for thumbnails as for originals.
TEST(RateLimit, BytesNotSentAreNotCharged) {
  bvtest::VirtualClock clock;
  RateLimit limit(clock);
  limit.set(bytesPerSecond(1));  // 125 000 bytes a second
  const std::string body(1000, 'x');
  std::vector<char> buf(64 << 10);
  for (int i = 0; i < 250; ++i) {
    LimitedReader r(std::make_unique<BytesReader>(body), limit, Context::background());
    size_t total = 0;
    for (;;) {
      Result<size_t> got = r.Read(buf.data(), buf.size());
      ASSERT_FALSE(got.err) << got.err.text();
      if (got.value == 0) break;
      total += got.value;
    }
    ASSERT_EQ(total, body.size());
  }
  EXPECT_NEAR(clock.seconds(), 2.0, 0.05);  // 250 000 bytes
}

TEST(RateLimit, AWaitingReadEndsWithItsContext) {
  bvtest::VirtualClock clock;
  RateLimit limit(clock);
  limit.set(1);  // a byte a second: the next bytes may go in ten seconds
  auto [ctx, cancel] = Context::withCancel(Context::background());
  EXPECT_EQ(limit.take(ctx, 10), 10u);
  cancel();
  EXPECT_EQ(limit.take(ctx, 10), 0u);
  LimitedReader r(std::make_unique<BytesReader>("abc"), limit, ctx);
  char buf[4];
  EXPECT_TRUE(r.Read(buf, sizeof buf).err);
}

}  // namespace
}  // namespace bv

#endif
