#pragma once

#include <cstdint>

namespace bv {

// Broken-down local clock time of a moment, with the zone's offset from UTC.
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int offsetSeconds = 0;  // east of UTC
};

LocalTime toLocal(int64_t unixSeconds);

}  // namespace bv
