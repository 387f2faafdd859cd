/*
 * Turns clock times into RFC 3339 text and parses such text back into nanoseconds since 1970.
 * Formatting starts from fields that are already local, so it does no calendar arithmetic. Parsing
 * checks the fixed 19-character date and time first, then an optional fraction, then the required
 * zone, and finally computes UTC seconds through daysFromCivil.
 */
#include "base/timetext.h"

#include <cstdio>

namespace bv {
namespace {

using namespace std::chrono;

std::string clockText(const LocalTime& lt) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", lt.year, lt.month, lt.day,
                lt.hour, lt.minute, lt.second);
  return buf;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  // Shifts negative years so that the division rounds down: year -1 gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era is 4 and doe 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

WallTime wallNow() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string formatRFC3339(const LocalTime& lt, int64_t nanos) {
  std::string out = clockText(lt);
  if (nanos > 0) {
    char frac[32];
    // Padding to nine digits keeps the place value: 5000 becomes .000005000, then .000005. As
    // nanos is above 0, a nonzero digit stops the trimming.
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (lt.offsetSeconds == 0) return out + "Z";
  int off = lt.offsetSeconds;
  char sign = off < 0 ? '-' : '+';
  // The sign is printed separately, so -5400 becomes -01:30.
  off = off < 0 ? -off : off;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", sign, off / 3600, (off / 60) % 60);
  return out + zone;
}

std::string formatLocalZ(const LocalTime& lt) { return clockText(lt) + "Z"; }

std::optional<WallTime> parseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    // The first digit counts 100000000 ns, so .25 adds 200000000 and then 50000000.
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (i - start >= 9) return std::nullopt;
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else {
    int oh, om;
    if (i >= s.size() || (s[i] != '+' && s[i] != '-') || !digits(s, i + 1, 2, oh) ||
        i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  }
  if (i != s.size()) return std::nullopt;
  // Subtracting the offset gives UTC: 14:03:07+02:00 becomes 12:03:07.
  int64_t secs = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset;
  // Nanoseconds in 64 bits reach about 292 years either side of 1970.
  if (secs < -9'000'000'000LL || secs > 9'000'000'000LL) return std::nullopt;
  return WallTime(seconds(secs) + nanoseconds(nanos));
}

}  // namespace bv
