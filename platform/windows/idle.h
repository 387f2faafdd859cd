// The rule behind userBusy, apart from the system calls.
#pragma once

#include <cstdint>

namespace bv {

// Whether less than a minute passed from lastInput to tickNow, both millisecond ticks of a
// 32-bit counter that wraps after about 49.7 days.
bool inputWithinMinute(uint32_t tickNow, uint32_t lastInput);

}  // namespace bv
