#include "service/rate_limit.h"

#include <algorithm>

namespace bv {
namespace {

using std::chrono::steady_clock;

// The most one take hands out at a limit, so concurrent bodies share it finely.
constexpr size_t kChunk = 16 << 10;
// Budget an idle spell may save up: it absorbs late wake-ups without a noticeable burst.
constexpr auto kBurst = std::chrono::milliseconds(20);
// The longest single wait, so a changed limit is seen soon.
constexpr auto kMaxWait = std::chrono::milliseconds(100);

}  // namespace

void RateLimit::set(int64_t bytesPerSec) {
  std::lock_guard lk(mu_);
  rate_ = std::max<int64_t>(bytesPerSec, 0);
  next_ = std::min(next_, clock_.now());
}

size_t RateLimit::take(const Context& ctx, size_t want) {
  for (;;) {
    steady_clock::time_point until;
    {
      std::lock_guard lk(mu_);
      if (rate_ == 0) return want;
      steady_clock::time_point now = clock_.now();
      next_ = std::max(next_, now - kBurst);
      if (next_ <= now) {
        size_t n = std::min(want, kChunk);
        next_ += std::chrono::duration_cast<steady_clock::duration>(
            std::chrono::duration<double>(double(n) / double(rate_)));
        return n;
      }
      until = std::min(next_, now + kMaxWait);
    }
    if (clock_.sleepUntil(ctx, until)) return 0;
  }
}

void RateLimit::giveBack(size_t n) {
  std::lock_guard lk(mu_);
  if (rate_ == 0) return;
  next_ -= std::chrono::duration_cast<steady_clock::duration>(
      std::chrono::duration<double>(double(n) / double(rate_)));
}

Result<size_t> LimitedReader::Read(char* buf, size_t n) {
  if (n == 0) return r_->Read(buf, n);
  size_t allowed = limit_.take(ctx_, n);
  if (allowed == 0) return ctx_.err();
  Result<size_t> got = r_->Read(buf, allowed);
  // The end of a body (or a failed read) sends less than was taken.
  limit_.giveBack(got.err ? allowed : allowed - std::min(got.value, allowed));
  return got;
}

}  // namespace bv
