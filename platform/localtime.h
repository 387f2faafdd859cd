#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/timetext.h"

namespace bv {

LocalTime toLocal(int64_t unixSeconds);

// The moment in local time with the zone offset: "2026-06-20T14:03:07.5+02:00".
inline std::string formatRFC3339(WallTime t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  return formatRFC3339(toLocal(secs.time_since_epoch().count()), (t - secs).count());
}

// Local clock time without offset, followed by "Z": "2026-06-20T14:03:07Z".
inline std::string formatLocalZ(WallTime t) {
  using namespace std::chrono;
  return formatLocalZ(toLocal(floor<seconds>(t).time_since_epoch().count()));
}

}  // namespace bv
