// A counting semaphore whose wait ends when a context does.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace bv {

class Semaphore {
 public:
  explicit Semaphore(int slots) : free_(slots) {}

  // Takes a slot; false (and no slot) when ctx ends first or has already ended.
  bool acquire(const Context& ctx) {
    auto wakeUp = ctx.onCancel([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return free_ > 0 || ctx.done(); });
    if (ctx.done()) return false;
    --free_;
    return true;
  }

  void release() {
    {
      std::lock_guard lk(mu_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

}  // namespace bv
