#include "engine/inflight.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace bv {
namespace {

using namespace std::chrono_literals;

constexpr auto kInterval = 1s;   // how often the bound is looked at
constexpr auto kGap = 3s;        // a longer silence starts measuring afresh
constexpr double kGain = 0.05;   // what a step must gain (or may cost) to count
constexpr int kHold = 10;        // intervals without a step after a step was undone
constexpr double kSmooth = 0.2;  // weight of a new round trip or size

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

CancelCallback InFlight::wakeOnEnd(const Context& ctx) {
  return ctx.onCancel([this] {
    MutexLock lk(mu_);
    cv_.notify_all();
  });
}

bool InFlight::acquire(const Context& ctx) {
  auto wakeUp = wakeOnEnd(ctx);
  MutexLock lk(mu_);
  lk.wait(cv_, [&]() REQUIRES(mu_) { return busy_ < limit_ || ctx.done(); });
  if (ctx.done()) return false;
  if (++busy_ == limit_) full_ = true;
  return true;
}

void InFlight::release() {
  {
    MutexLock lk(mu_);
    --busy_;
  }
  cv_.notify_one();
}

void InFlight::answered(std::chrono::nanoseconds rtt, int64_t size) {
  MutexLock lk(mu_);
  double r = seconds(rtt), s = static_cast<double>(size);
  rtt_ = rtt_ == 0 ? r : rtt_ + kSmooth * (r - rtt_);
  size_ = size_ == 0 ? s : size_ + kSmooth * (s - size_);
}

void InFlight::sent(int64_t n, Time now) {
  {
    MutexLock lk(mu_);
    if (from_ == Time{} || now - from_ > kGap) {  // the first bytes, or after a silence
      from_ = now;
      bytes_ = n;
      full_ = busy_ == limit_;
      before_ = -1;
      step_ = 0;
      return;
    }
    bytes_ += n;
    if (now - from_ < kInterval) return;
    adjust(static_cast<double>(bytes_) / seconds(now - from_));
    from_ = now;
    bytes_ = 0;
    full_ = busy_ == limit_;
  }
  cv_.notify_all();
}

void InFlight::adjust(double rate) {
  if (int step = std::exchange(step_, 0)) {  // the last interval tried a step: judge it
    if (step > 0 && rate <= before_ * (1 + kGain)) {
      limit_ = std::max(lo_, limit_ - 1);
      hold_ = kHold;
      return;
    }
    if (step < 0 && rate < before_ * (1 - kGain)) {
      limit_ = std::min(hi_, limit_ + 1);
      hold_ = kHold;
      return;
    }
    climbing_ = step > 0;
  }
  if (hold_ > 0 && --hold_ > 0) return;
  int want = lo_;
  if (size_ > 0) want += static_cast<int>(std::ceil(rate * rtt_ / size_));
  before_ = rate;
  if (full_ && limit_ < hi_ && (want > limit_ || climbing_)) {
    ++limit_;
    step_ = 1;
  } else if (want < limit_ && limit_ > lo_) {
    --limit_;
    step_ = -1;
    climbing_ = false;
  } else {
    climbing_ = false;
  }
}

void InFlight::waitTurn(const Context& ctx, int n, std::chrono::nanoseconds d) {
  auto wakeUp = wakeOnEnd(ctx);
  MutexLock lk(mu_);
  uint64_t from = wakes_;
  lk.waitFor(cv_, d, [&]() REQUIRES(mu_) { return n <= limit_ || wakes_ != from || ctx.done(); });
}

void InFlight::wake() {
  {
    MutexLock lk(mu_);
    ++wakes_;
  }
  cv_.notify_all();
}

int InFlight::limit() {
  MutexLock lk(mu_);
  return limit_;
}

int InFlight::busy() {
  MutexLock lk(mu_);
  return busy_;
}

}  // namespace bv
