// readExif and parseTIFF over arbitrary bytes: no read outside the data, sane results.
#include <cstdlib>

#include "photos/exif.h"

namespace {

void check(const bv::Exif& e) {
  if (e.orientation < 1 || e.orientation > 8) std::abort();
  if (!e.taken) return;
  const bv::DateTime& t = *e.taken;
  if (t.year < 1971 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
      t.hour > 23 || t.minute > 59 || t.second > 59)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(bv::readExif(data, size));
  check(bv::parseTIFF(data, size));
  return 0;
}
