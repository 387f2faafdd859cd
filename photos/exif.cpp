/*
 * Finds the EXIF block in the head of a JPEG and picks a few fields out of it. readExif walks the
 * segments and hands the bytes after the Exif header to parseTIFF, which takes the orientation
 * from the first directory and follows its pointer to readExifDir, and that one may go on to
 * interopAdobe. Offsets count from the start of the TIFF data, and bounds are checked before a
 * read. Unreadable parts leave the defaults in place.
 */
#include "photos/exif.h"

#include <algorithm>
#include <cstdio>

namespace bv {
namespace {

// A directory that claims more entries than this is skipped whole, not read up to the limit.
constexpr uint32_t kMaxEntries = 500;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagExifIFD = 34665;
constexpr uint16_t kTagDateTimeOriginal = 36867;
constexpr uint16_t kTagColorSpace = 0xA001;
constexpr uint16_t kTagInteropIFD = 0xA005;
constexpr uint16_t kTagInteropIndex = 0x0001;
constexpr uint16_t kUncalibrated = 0xFFFF;
constexpr uint16_t kTypeASCII = 2;
constexpr size_t kDateLength = 19;  // "YYYY:MM:DD HH:MM:SS"

// Bounded reads in the block's byte order; callers check the bounds first.
struct TIFFReader {
  const uint8_t* data;
  uint64_t size;
  bool little;

  // end is one past the last byte wanted. Offsets are 32-bit values held in 64 bits, so the sums
  // made by callers cannot wrap around.
  bool has(uint64_t end) const { return end <= size; }
  uint16_t u16(uint64_t at) const {
    return little ? uint16_t(data[at] | data[at + 1] << 8) : uint16_t(data[at] << 8 | data[at + 1]);
  }
  uint32_t u32(uint64_t at) const {
    uint32_t a = data[at], b = data[at + 1], c = data[at + 2], d = data[at + 3];
    return little ? (a | b << 8 | c << 16 | d << 24) : (a << 24 | b << 16 | c << 8 | d);
  }
  // Entry count of the directory at offset, or 0 when the count is not within the data.
  uint32_t entryCount(uint64_t offset) const { return has(offset + 2) ? u16(offset) : 0; }
};

bool twoDigits(const uint8_t* p, int& out) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
  out = (p[0] - '0') * 10 + (p[1] - '0');
  return true;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; parseDateTime tests the month before it calls this.
int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// "YYYY:MM:DD HH:MM:SS" naming a real date and time of day.
std::optional<DateTime> parseDateTime(const uint8_t* p) {
  DateTime t;
  int hi, lo;
  if (!twoDigits(p, hi) || !twoDigits(p + 2, lo)) return std::nullopt;
  t.year = hi * 100 + lo;
  if (p[4] != ':' || p[7] != ':' || p[10] != ' ' || p[13] != ':' || p[16] != ':')
    return std::nullopt;
  if (!twoDigits(p + 5, t.month) || !twoDigits(p + 8, t.day) || !twoDigits(p + 11, t.hour) ||
      !twoDigits(p + 14, t.minute) || !twoDigits(p + 17, t.second))
    return std::nullopt;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month))
    return std::nullopt;
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

// Whether the interoperability directory at dir gives the index "R03" (Adobe RGB).
bool interopAdobe(const TIFFReader& r, uint64_t dir) {
  uint32_t count = r.entryCount(dir);
  if (count > kMaxEntries) return false;
  for (uint64_t i = 0; i < count; ++i) {
    // A directory is a two-byte count, then 12-byte entries: tag at 0, type at 2, value count at
    // 4, value or its offset at 8. Entry 3 starts at dir + 38.
    uint64_t e = dir + 2 + 12 * i;
    if (!r.has(e + 12)) break;
    if (r.u16(e) != kTagInteropIndex || r.u16(e + 2) != kTypeASCII) continue;
    uint32_t n = r.u32(e + 4);  // "R03" and its end fit within the entry
    if (n < 3 || n > 4) continue;
    return std::equal(r.data + e + 8, r.data + e + 11, "R03");
  }
  return false;
}

// The capture time and the Adobe RGB mark of the Exif directory at dir.
void readExifDir(const TIFFReader& r, uint64_t dir, Exif& out) {
  uint32_t count = r.entryCount(dir);
  if (count > kMaxEntries) return;
  // The two halves of the Adobe RGB mark are gathered first and judged after the loop, so the
  // order of their entries does not matter.
  bool uncalibrated = false;
  uint64_t interop = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t e = dir + 2 + 12 * i;
    if (!r.has(e + 12)) break;
    uint16_t tag = r.u16(e);
    if (tag == kTagColorSpace) uncalibrated = r.u16(e + 8) == kUncalibrated;
    if (tag == kTagInteropIFD) interop = r.u32(e + 8);
    if (tag != kTagDateTimeOriginal || r.u16(e + 2) != kTypeASCII || r.u32(e + 4) < kDateLength)
      continue;
    // The text is too long for the entry's four value bytes, so they hold its offset instead. A
    // count of 19 is accepted too, for text without its closing zero.
    uint64_t text = r.u32(e + 8);
    if (!r.has(text + kDateLength)) continue;
    if (auto t = parseDateTime(r.data + text); t && t->year >= 1971) out.taken = t;
  }
  out.adobeRGB = uncalibrated && interop != 0 && interopAdobe(r, interop);
}

}  // namespace

std::string formatDateTime(const DateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

Exif parseTIFF(const uint8_t* tiff, size_t size) {
  Exif out;
  if (size < 8) return out;
  bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return out;
  TIFFReader r{tiff, size, little};

  uint64_t ifd0 = r.u32(4);
  uint32_t count = r.entryCount(ifd0);
  uint64_t exifDir = 0;
  if (count <= kMaxEntries) {
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t e = ifd0 + 2 + 12 * i;
      if (!r.has(e + 12)) break;
      uint16_t tag = r.u16(e);
      if (tag == kTagOrientation) {
        // A 16-bit value fills the first two bytes of the field in either byte order, so u16 is
        // right here where u32 would not be.
        uint16_t v = r.u16(e + 8);
        if (v >= 1 && v <= 8) out.orientation = v;
      } else if (tag == kTagExifIFD) {
        exifDir = r.u32(e + 8);
      }
    }
  }
  // Offset 0 stands for no Exif directory, since the TIFF header itself lies there.
  if (exifDir != 0) readExifDir(r, exifDir, out);
  return out;
}

Exif readExif(const uint8_t* head, size_t size) {
  if (size < 4 || head[0] != 0xFF || head[1] != 0xD8) return {};
  static const uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  size_t pos = 2;
  // pos never passes size, because end is checked before it is taken over, so the subtraction
  // cannot wrap.
  while (size - pos >= 4) {
    if (head[pos] != 0xFF) break;
    uint8_t marker = head[pos + 1];
    // Start of scan or end of image: no more metadata segments are looked for beyond this point.
    if (marker == 0xDA || marker == 0xD9) break;
    // The length is big-endian and counts its own two bytes but not the marker: at pos 2 a length
    // of 16 ends the segment at 20.
    size_t length = size_t(head[pos + 2]) << 8 | head[pos + 3];
    if (length < 2) break;
    size_t end = pos + 2 + length;
    if (end > size) break;
    const uint8_t* payload = head + pos + 4;
    // Two length bytes and the six of the header make 8, so length - 8 bytes of TIFF data remain.
    // An APP1 segment of another kind is stepped over.
    if (marker == 0xE1 && length > 8 && std::equal(kExifHeader, kExifHeader + 6, payload))
      return parseTIFF(payload + 6, length - 8);
    pos = end;
  }
  return {};
}

}  // namespace bv
