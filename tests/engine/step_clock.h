// A clock whose waits end only when the test lets them: each tick() ends one wait.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "base/clock.h"

namespace bv {

class StepClock : public Clock {
 public:
  Error sleep(const Context& ctx, std::chrono::nanoseconds) const override {
    auto wake = ctx.onCancel([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return ticks_ > 0 || ctx.done(); });
    if (ctx.done()) return ctx.err();
    --ticks_;
    return {};
  }

  // Ends the next wait (or the one going on) and returns once the sleeper is waiting again.
  void tick() {
    std::unique_lock lk(mu_);
    int after = std::max(entered_, 1) + 1;  // the wait this tick ends, and the one after it
    ++ticks_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return entered_ >= after; });
  }
  // Returns once n waits have begun.
  void waitEntered(int n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return entered_ >= n; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int entered_ = 0;
  mutable int ticks_ = 0;
};

}  // namespace bv
