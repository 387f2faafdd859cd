// The day a shoot took place, from its photos' capture times.
#pragma once

#include <cstddef>
#include <string>

#include "photos/scan.h"

namespace bv {

// The most common EXIF capture date of the first `most` photos of scan, as "YYYY-MM-DD" (the
// earliest of dates equally common); empty when none of them has a capture time.
std::string commonCaptureDate(const Scan& scan, size_t most = 50);

}  // namespace bv
