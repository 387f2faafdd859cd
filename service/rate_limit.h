// One budget of bytes per second shared by every body read through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/context.h"
#include "service/reader.h"

namespace bv {

// Bytes per second of a limit in whole megabits per second; 0 (or less): no limit.
inline int64_t bytesPerSecond(int64_t mbps) { return mbps > 0 ? mbps * 125'000 : 0; }

class RateLimit {
 public:
  explicit RateLimit(const Clock& clock = realClock()) : clock_(clock) {}
  RateLimit(const RateLimit&) = delete;
  RateLimit& operator=(const RateLimit&) = delete;

  // 0: no limit. Takes effect at once, for reads already waiting too.
  void set(int64_t bytesPerSec);
  // How many of want bytes may go now: want when there is no limit, else a part of it once the
  // budget allows; 0 only when ctx ended first.
  size_t take(const Context& ctx, size_t want);
  // Returns bytes taken and not sent (a read that came short).
  void giveBack(size_t n);

 private:
  const Clock& clock_;
  std::mutex mu_;
  int64_t rate_ = 0;
  std::chrono::steady_clock::time_point next_{};  // when the budget allows more bytes
};

// Reads r with every byte taken from limit; a read cut short by ctx returns ctx's error.
class LimitedReader : public Reader {
 public:
  LimitedReader(std::unique_ptr<Reader> r, RateLimit& limit, Context ctx)
      : r_(std::move(r)), limit_(limit), ctx_(std::move(ctx)) {}
  Result<size_t> Read(char* buf, size_t n) override;
  bool rewind() override { return r_->rewind(); }

 private:
  std::unique_ptr<Reader> r_;
  RateLimit& limit_;
  Context ctx_;
};

}  // namespace bv
