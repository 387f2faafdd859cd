// Orientation and capture time from the EXIF block at the head of a JPEG file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace bv {

// A camera's wall-clock reading: the fields exactly as written, no time zone.
struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const DateTime&) const = default;
};

// "2019-06-15T14:03:59Z": the fields as they read, followed by Z.
std::string formatDateTime(const DateTime& t);

struct Exif {
  int orientation = 1;            // 1 to 8
  std::optional<DateTime> taken;  // DateTimeOriginal, 1971 or later
  // Colour space "uncalibrated" with the interoperability index "R03": how cameras mark
  // Adobe RGB without a profile.
  bool adobeRGB = false;
};

// Reads the first EXIF APP1 segment among the leading segments of a JPEG file.
// Never fails: whatever cannot be read leaves the defaults.
Exif readExif(const uint8_t* head, size_t size);

// Reads IFD0, the Exif directory and its interoperability directory of a TIFF structure.
Exif parseTIFF(const uint8_t* tiff, size_t size);

}  // namespace bv
