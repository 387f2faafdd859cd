// Turning a raster upright by its EXIF orientation.
#pragma once

#include <cstdint>

#include "photos/image.h"
#include "photos/resize.h"

namespace bv {

// The size of an image once turned: width and height swap for orientations 5 to 8.
Size orientedSize(int width, int height, int orientation);

// Rows y0 to y0+count-1 of img turned by orientation, written one after another to out (each
// orientedSize's width x 4 bytes). Strips of a dozen rows or more keep the reads of a turned
// image along whole cache lines.
void orientedRows(const Image& img, int orientation, int y0, int count, uint8_t* out);

// img turned upright; orientations other than 2 to 8 leave it as it is.
Image orientImage(Image img, int orientation);

}  // namespace bv
