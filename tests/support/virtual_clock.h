// A clock whose time moves only when something waits: a wait until t moves it to t at once.
#pragma once

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/clock.h"

namespace bvtest {

class VirtualClock : public bv::Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  bv::Error sleep(const bv::Context& ctx, std::chrono::nanoseconds d) const override {
    return sleepUntil(ctx, now() + d);
  }
  std::chrono::nanoseconds real(std::chrono::nanoseconds) const override { return {}; }
  time_point now() const override {
    std::lock_guard lk(mu_);
    return now_;
  }
  bv::Error sleepUntil(const bv::Context& ctx, time_point t) const override {
    if (bv::Error e = ctx.err()) return e;
    {
      std::lock_guard lk(mu_);
      now_ = std::max(now_, t);
    }
    std::this_thread::yield();
    return ctx.err();
  }
  // Time passed since the clock was made.
  double seconds() const { return std::chrono::duration<double>(now() - start_).count(); }

 private:
  mutable std::mutex mu_;
  const time_point start_ = std::chrono::steady_clock::now();
  mutable time_point now_ = start_;
};

}  // namespace bvtest
