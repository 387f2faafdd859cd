// Keeping the computer awake while uploads run; the display may still sleep.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace bv {

// Holds the system's sleep inhibitor while it lives.
class SleepBlock {
 public:
  virtual ~SleepBlock() = default;
};

// Asks the system not to sleep. Null when it has no such facility (no logind in a container):
// nothing else happens then.
std::unique_ptr<SleepBlock> blockSleep();

// Holds a sleep block while the last word was "on". The system is asked on a thread of its own,
// so telling never waits for it.
class KeepAwake {
 public:
  using Blocker = std::function<std::unique_ptr<SleepBlock>()>;
  explicit KeepAwake(Blocker block = blockSleep);
  ~KeepAwake();
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  void set(bool on);

 private:
  void loop();

  Blocker block_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool want_ = false;
  bool ending_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace bv
