/*
 * Breaks Unix seconds into local calendar fields and the zone's offset.
 */
#include <ctime>

#include "platform/localtime.h"

namespace bv {

LocalTime toLocal(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  // When the local conversion fails, the fields are in UTC and the offset is 0.
  if (!localtime_r(&t, &tm)) gmtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900,
                   tm.tm_mon + 1,
                   tm.tm_mday,
                   tm.tm_hour,
                   tm.tm_min,
                   tm.tm_sec,
                   static_cast<int>(tm.tm_gmtoff)};
}

}  // namespace bv
