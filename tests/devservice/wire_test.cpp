// The bandwidth cap's bucket, driven by a made-up clock.
#include "devservice/wire.h"

#include <gtest/gtest.h>

namespace bv::dev {
namespace {

using namespace std::chrono_literals;
using Clock = Wire::Clock;

struct Share {
  double used = 0;  // share of the cap that the reader got
  double idle = 0;  // share of the time the wire reported idle
};

// One reader that reads chunks of 4 KiB, each taking `read` of its own time, and wakes `late`
// after every wait the bucket asks for, for one second of made-up time.
Share readFor(int64_t rate, Clock::duration read, Clock::duration late) {
  Wire w;
  Clock::time_point t0{1h}, t = t0, end = t0 + 1s;
  w.reset(rate, t0);
  int64_t bytes = 0;
  while (t < end) {
    t += read;
    bytes += 4096;
    auto wait = w.take(4096, t);
    if (wait > wait.zero()) t += wait + late;
  }
  double idleMs = 0;
  for (auto [from, to] : w.idle(t).spans) idleMs += to - from;
  EXPECT_NEAR(idleMs, w.idle(t).totalMs, 1e-6);
  double secs = std::chrono::duration<double>(t - t0).count();
  return {static_cast<double>(bytes) / secs / static_cast<double>(rate), idleMs / 1000 / secs};
}

TEST(Wire, OneStreamUsesTheCapAndIdleTimeIsCountedFinely) {
  struct Case {
    const char* name;
    int64_t rate;
    Clock::duration read, late;
    double used, idle;
  };
  Case cases[] = {
      // Wake-ups 80 us late would lose a third of 100 MB/s if the lateness were not made up.
      {"fast reader, late wake-ups, 100 MB/s", 100'000'000, 5us, 80us, 1.0, 0.0},
      {"fast reader, late wake-ups, 20 MB/s", 20'000'000, 5us, 300us, 1.0, 0.0},
      // A reader at 90 % of the cap leaves gaps of about 4 us after every chunk.
      {"slower reader, 100 MB/s", 100'000'000, 45'511ns, 0us, 0.9, 0.1},
      {"slower reader, 20 MB/s", 20'000'000, 227'555ns, 0us, 0.9, 0.1},
  };
  for (const Case& c : cases) {
    Share r = readFor(c.rate, c.read, c.late);
    EXPECT_NEAR(r.used, c.used, 0.01) << c.name;
    EXPECT_NEAR(r.idle, c.idle, 0.01) << c.name;
  }
}

TEST(Wire, APauseIsOneIdleSpanLessTheBucket) {
  Wire w;
  Clock::time_point t{1h};
  w.reset(100'000'000, t);
  for (int i = 0; i < 1000; ++i) t += w.take(4096, t);  // busy: the bucket is drawn down
  ASSERT_TRUE(w.idle(t).spans.empty());
  t += 10ms;
  (void)w.take(4096, t);
  auto spans = w.idle(t + 1us).spans;
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NEAR(spans[0].second - spans[0].first, 8.0, 0.05) << "10 ms less the 2 ms bucket";
  double now = std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
  EXPECT_NEAR(spans[0].second, now, 0.001);

  w.reset(0, t);
  EXPECT_EQ(w.take(1 << 20, t), Clock::duration::zero()) << "no cap";
}

}  // namespace
}  // namespace bv::dev
