// Turning a raster upright by its EXIF orientation.
#pragma once

#include <cstdint>

#include "photos/image.h"
#include "photos/resize.h"

namespace bv {

// The size of img once turned: width and height swap for orientations 5 to 8.
Size orientedSize(int width, int height, int orientation);

// Row y of img turned by orientation, written to out (orientedSize's width x 4 bytes).
void orientedRow(const Image& img, int orientation, int y, uint8_t* out);

// img turned upright; orientations other than 2 to 8 leave it as it is.
Image orientImage(Image img, int orientation);

}  // namespace bv
