/*
 * Paces readers with a token bucket and records when its room went unused. take() refills for the
 * time passed, then books the bytes, even below zero; the debt divided by the rate is the wait.
 * Nothing here locks, so threads sharing a Wire need a lock outside it.
 */
#include "devservice/wire.h"

#include <algorithm>

namespace bv::dev {
namespace {

constexpr size_t kMaxIdleSpans = 100000;
// The bucket: 2 ms of the cap, at least four of the server's read chunks.
constexpr double kBurstSeconds = 0.002;
constexpr double kMinBurst = 16 * 1024;

double ms(Wire::Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

}  // namespace

void Wire::reset(int64_t bytesPerSec, Clock::time_point now) {
  rate_ = std::max<int64_t>(0, bytesPerSec);
  // At 1,000,000 bytes/s, 2 ms is 2,000 bytes, so the floor of 16,384 applies.
  burst_ = std::max(kMinBurst, static_cast<double>(rate_) * kBurstSeconds);
  tokens_ = burst_;
  at_ = now;
  idle_ = {};
}

void Wire::refill(Clock::time_point now) {
  if (now <= at_) return;
  double secs = std::chrono::duration<double>(now - at_).count();
  double room = burst_ - tokens_;  // what the bucket still takes
  double gain = secs * static_cast<double>(rate_);
  if (gain > room) {
    // With room for 4,000 bytes at 1,000,000 bytes/s, a 10 ms gap gains 10,000; the surplus 6,000
    // makes the last 6 ms idle.
    double unused = (gain - std::max(0.0, room)) / static_cast<double>(rate_);
    addIdle(ms(now) - unused * 1000, ms(now));
  }
  tokens_ = std::min(burst_, tokens_ + gain);
  at_ = now;
}

void Wire::addIdle(double fromMs, double toMs) {
  // The total keeps growing even when the list of spans is full.
  idle_.totalMs += toMs - fromMs;
  auto& spans = idle_.spans;
  if (!spans.empty() && fromMs <= spans.back().second + 1e-6)
    spans.back().second = toMs;
  else if (spans.size() < kMaxIdleSpans)
    spans.emplace_back(fromMs, toMs);
}

Wire::Clock::duration Wire::take(size_t n, Clock::time_point now) {
  if (rate_ <= 0) return {};
  refill(now);
  tokens_ -= static_cast<double>(n);
  if (tokens_ >= 0) return {};
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(-tokens_ / static_cast<double>(rate_)));
}

Wire::Idle Wire::idle(Clock::time_point now) const {
  Wire up = *this;  // the span still open at now counts too
  if (rate_ > 0) up.refill(now);
  return up.idle_;
}

}  // namespace bv::dev
