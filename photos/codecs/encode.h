// Baseline JPEG encoding of renditions.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "photos/image.h"

namespace bv {

// A baseline JPEG at quality 1 to 100 (the standard tables scaled), chroma at half width
// and half height, no metadata segments; the complete file's bytes.
Result<std::vector<uint8_t>> encodeJPEG(const Image& img, int quality);

// The same for img turned by an EXIF orientation, without making the turned copy.
Result<std::vector<uint8_t>> encodeJPEGOriented(const Image& img, int orientation, int quality);

}  // namespace bv
