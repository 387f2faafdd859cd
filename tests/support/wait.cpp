/*
 * Polls a condition on the calling thread, sleeping between tries, with a steady clock as the
 * limit.
 */
#include "tests/support/wait.h"

#include <thread>

namespace bvtest {

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
             std::chrono::milliseconds step) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (pred()) return true;
    // One last try catches a condition that came true after the check above.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(step);
  }
}

}  // namespace bvtest
