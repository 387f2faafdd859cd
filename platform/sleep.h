// Keeping the computer awake while uploads run; the display may still sleep.
#pragma once

#include <memory>

namespace bv {

// Holds the system's sleep inhibitor while it lives.
class SleepBlock {
 public:
  virtual ~SleepBlock() = default;
};

// Asks the system not to sleep. Null when it has no such facility (no logind in a container):
// nothing else happens then.
std::unique_ptr<SleepBlock> blockSleep();

}  // namespace bv
