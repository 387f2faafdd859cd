// RFC 3339 time text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace bv {

using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

WallTime wallNow();

// Broken-down local clock time of a moment, with the zone's offset from UTC.
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int offsetSeconds = 0;  // east of UTC
};

// The clock time with the zone offset ("Z" for UTC) and up to nine fraction digits, trailing
// zeros dropped: "2026-06-20T14:03:07.5+02:00".
std::string formatRFC3339(const LocalTime& lt, int64_t nanos);

// Accepts any offset or "Z" and up to nine fraction digits.
std::optional<WallTime> parseRFC3339(std::string_view s);

// The clock time without offset, followed by "Z": "2026-06-20T14:03:07Z".
std::string formatLocalZ(const LocalTime& lt);

}  // namespace bv
