// Every wait of seconds goes through a Clock, so tests can run them fast.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "base/context.h"

namespace bv {

class Clock {
 public:
  virtual ~Clock() = default;
  // Waits d, or less when ctx ends first; returns ctx's error when it ended.
  virtual Error sleep(const Context& ctx, std::chrono::nanoseconds d) const {
    return ctx.waitFor(real(d));
  }
  // How long a wait of d really lasts.
  virtual std::chrono::nanoseconds real(std::chrono::nanoseconds d) const { return d; }
  // The monotonic time, for measuring spans such as the upload speed, and that waits until a
  // moment are measured on.
  virtual std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::now();
  }
  // Waits until t by now(), or less when ctx ends first; returns ctx's error when it ended.
  virtual Error sleepUntil(const Context& ctx, std::chrono::steady_clock::time_point t) const {
    return sleep(ctx, t - now());
  }
};

// The real waits.
const Clock& realClock();

// Waits a 1/scale part of each asked duration and records what was asked.
class FastClock : public Clock {
 public:
  explicit FastClock(int scale = 1000) : scale_(scale) {}
  std::chrono::nanoseconds real(std::chrono::nanoseconds d) const override;
  std::vector<std::chrono::nanoseconds> asked() const;

 private:
  int scale_;
  mutable std::mutex mu_;
  mutable std::vector<std::chrono::nanoseconds> asked_;
};

}  // namespace bv
