#include <time.h>

#include "platform/localtime.h"

namespace bv {

// The C runtime's local time honours TZ when it is set, as the tests use it.
LocalTime toLocal(int64_t unixSeconds) {
  __time64_t t = unixSeconds;
  struct tm tm {};
  _tzset();
  if (_localtime64_s(&tm, &t) != 0 && _gmtime64_s(&tm, &t) != 0) return {};
  struct tm copy = tm;
  int offset = static_cast<int>(_mkgmtime64(&copy) - t);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     offset};
}

}  // namespace bv
