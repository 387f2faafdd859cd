// SetThreadExecutionState holds only while the thread that set it lives, so a thread of its
// own keeps the request until the block is dropped.
#include "platform/sleep.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace bv {
namespace {

class ExecutionStateBlock final : public SleepBlock {
 public:
  ExecutionStateBlock()
      : thread_([this] {
          SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
          std::unique_lock lk(mu_);
          cv_.wait(lk, [this] { return released_; });
          SetThreadExecutionState(ES_CONTINUOUS);
        }) {}
  ~ExecutionStateBlock() override {
    {
      std::lock_guard lk(mu_);
      released_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

std::unique_ptr<SleepBlock> blockSleep() { return std::make_unique<ExecutionStateBlock>(); }

}  // namespace bv
