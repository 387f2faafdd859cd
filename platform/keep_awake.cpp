#include "platform/sleep.h"

namespace bv {

KeepAwake::KeepAwake(Blocker block) : block_(std::move(block)), thread_([this] { loop(); }) {}

KeepAwake::~KeepAwake() {
  {
    std::lock_guard lk(mu_);
    ending_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void KeepAwake::set(bool on) {
  {
    std::lock_guard lk(mu_);
    want_ = on;
  }
  cv_.notify_one();
}

void KeepAwake::loop() {
  std::unique_ptr<SleepBlock> held;
  bool applied = false;  // the last word acted on; a system without a block leaves held empty
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return ending_ || want_ != applied; });
    if (ending_) break;
    applied = want_;
    lk.unlock();
    if (applied) {
      held = block_();
    } else {
      held.reset();
    }
    lk.lock();
  }
  lk.unlock();
  held.reset();
}

}  // namespace bv
