/*
 * Counts the processors this process may run on by the bits set in its affinity mask, and returns
 * at least 1.
 */
#include <windows.h>

#include <bit>
#include <thread>

#include "platform/cpus.h"

namespace bv {

int usableCPUs() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return std::popcount(static_cast<unsigned long long>(process));
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int(n) : 1;
}

}  // namespace bv
