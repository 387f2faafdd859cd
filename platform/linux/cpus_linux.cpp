/*
 * Counts the processors in the calling thread's affinity mask, falling back to the hardware count,
 * and never gives less than 1.
 */
#include <sched.h>

#include <thread>

#include "platform/cpus.h"

namespace bv {

int usableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int(n) : 1;
}

}  // namespace bv
