// RFC 3339 time text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace bv {

using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

WallTime wallNow();

// Local time with the zone offset ("Z" for UTC) and up to nine fraction digits, trailing
// zeros dropped: "2026-06-20T14:03:07.5+02:00".
std::string formatRFC3339(WallTime t);

// Accepts any offset or "Z" and up to nine fraction digits.
std::optional<WallTime> parseRFC3339(std::string_view s);

// Local clock time without offset, followed by "Z": "2026-06-20T14:03:07Z".
std::string formatLocalZ(WallTime t);

}  // namespace bv
