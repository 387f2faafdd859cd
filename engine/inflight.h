// How many original bodies are sent at once. The bound follows the link: it grows while the
// measured rate times the storage round trip asks for more bodies than are in flight, and
// steps back when a step up did not make the link faster.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "base/context.h"
#include "base/mutex.h"

namespace bv {

class InFlight {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // The bound starts at start and stays within lo..hi.
  InFlight(int lo = 2, int hi = 12, int start = 2)
      : lo_(lo), hi_(hi), limit_(std::clamp(start, lo, hi)) {}

  // Takes a slot under the current bound; false (and no slot) when ctx ends first.
  bool acquire(const Context& ctx) EXCLUDES(mu_);
  void release() EXCLUDES(mu_);

  // n body bytes went out at now; once a second the bound is looked at again.
  void sent(int64_t n, Time now) EXCLUDES(mu_);
  // A PUT of size bytes was answered rtt after its last byte went out.
  void answered(std::chrono::nanoseconds rtt, int64_t size) EXCLUDES(mu_);

  // For a sender numbered n (from 0) that takes part only while n <= limit(): waits until it
  // does, ctx ends, wake() is called or d passes.
  void waitTurn(const Context& ctx, int n, std::chrono::nanoseconds d) EXCLUDES(mu_);
  void wake() EXCLUDES(mu_);

  int limit() EXCLUDES(mu_);
  int busy() EXCLUDES(mu_);

 private:
  void adjust(double rate) REQUIRES(mu_);
  // Wakes the waiters when ctx ends, for as long as the handle lives.
  [[nodiscard]] CancelCallback wakeOnEnd(const Context& ctx) EXCLUDES(mu_);

  const int lo_, hi_;
  Mutex mu_;
  std::condition_variable cv_;
  int limit_ GUARDED_BY(mu_);
  int busy_ GUARDED_BY(mu_) = 0;
  bool full_ GUARDED_BY(mu_) = false;
  uint64_t wakes_ GUARDED_BY(mu_) = 0;  // someone waited for a slot since the last look
  // The current measuring interval.
  Time from_ GUARDED_BY(mu_){};
  int64_t bytes_ GUARDED_BY(mu_) = 0;
  // Smoothed round trip (seconds) and body size (bytes).
  double rtt_ GUARDED_BY(mu_) = 0, size_ GUARDED_BY(mu_) = 0;
  // A step tried in the last interval (+1 up, -1 down), judged against the rate before it.
  int step_ GUARDED_BY(mu_) = 0;
  double before_ GUARDED_BY(mu_) = -1;
  bool climbing_ GUARDED_BY(mu_) = false;  // the last step up gained: try another
  int hold_ GUARDED_BY(mu_) = 0;           // intervals left without steps after an undone one
};

}  // namespace bv
