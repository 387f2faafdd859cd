/*
 * Reads the start of each JPEG among the first photos of a scan, counts their capture days and
 * returns the day counted most often.
 */
#include "photos/capture_date.h"

#include <cstdio>
#include <map>

#include "photos/exif.h"
#include "photos/prepare.h"
#include "platform/readfile.h"

namespace bv {

std::string commonCaptureDate(const Scan& scan, size_t most) {
  std::map<std::string, int> days;  // sorted: the earliest of equals comes first
  // The limit counts places in the list, so photos of other types use it up too.
  for (size_t i = 0; i < scan.Items.size() && i < most; ++i) {
    const Photo& p = *scan.Items[i];
    if (p.Mime != "image/jpeg") continue;  // capture times are read from JPEG files
    Result<FileStart> head = readFileStart(p.Path, kExifHeadBytes);
    if (head.err) continue;
    Exif e = readExif(reinterpret_cast<const uint8_t*>(head.value.bytes.data()),
                      head.value.bytes.size());
    if (!e.taken) continue;
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", e.taken->year, e.taken->month, e.taken->day);
    ++days[day];
  }
  std::string best;
  int count = 0;
  for (const auto& [day, n] : days)
    if (n > count) best = day, count = n;
  return best;
}

}  // namespace bv
