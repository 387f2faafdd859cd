/*
 * Provides the shared real clock and the scaled one, whose log is guarded by a mutex because const
 * calls change it.
 */
#include "base/clock.h"

namespace bv {

const Clock& realClock() {
  static const Clock clock;
  return clock;
}

std::chrono::nanoseconds FastClock::real(std::chrono::nanoseconds d) const {
  std::lock_guard lk(mu_);
  asked_.push_back(d);
  // At the default scale of 1000, 60 s becomes 60 ms.
  return d / scale_;
}

std::vector<std::chrono::nanoseconds> FastClock::asked() const {
  std::lock_guard lk(mu_);
  return asked_;
}

}  // namespace bv
