// The storage link's bandwidth cap: a token bucket that every body chunk draws from, and the
// spans in which the link had room that nobody used.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace bv::dev {

class Wire {
 public:
  using Clock = std::chrono::steady_clock;

  // A cap of bytesPerSec (0: none) from now on, with a full bucket and no idle spans yet.
  void reset(int64_t bytesPerSec, Clock::time_point now);
  // Books n bytes at now and tells how long their reader must wait before it reads more. The
  // bucket holds a few milliseconds of the cap, so a reader that wakes late catches up and one
  // stream can use the whole cap.
  Clock::duration take(size_t n, Clock::time_point now);

  int64_t bytesPerSec() const { return rate_; }
  struct Idle {
    // The spans in which the bucket was full and its room went unused, as milliseconds of the
    // steady clock; neighbouring spans merged, the first 100,000 kept.
    std::vector<std::pair<double, double>> spans;
    double totalMs = 0;  // of all spans
  };
  // Up to now.
  Idle idle(Clock::time_point now) const;

 private:
  // Refills the bucket up to now; what overflows is idle time.
  void refill(Clock::time_point now);
  void addIdle(double fromMs, double toMs);

  int64_t rate_ = 0;
  double burst_ = 0;   // bytes
  double tokens_ = 0;  // may go below zero: bytes booked ahead of the cap
  Clock::time_point at_{};
  Idle idle_;
};

}  // namespace bv::dev
