#include "photos/orient.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace bv {

Size orientedSize(int width, int height, int orientation) {
  if (orientation >= 5 && orientation <= 8) return {height, width};
  return {width, height};
}

// Target (x', y') of source (x, y) by orientation:
//   2: (W-1-x, y)  3: (W-1-x, H-1-y)  4: (x, H-1-y)  5: (y, x)
//   6: (H-1-y, x)  7: (H-1-y, W-1-x)  8: (y, W-1-x)
// Target rows are read back through the inverse.
void orientedRows(const Image& img, int orientation, int y0, int count, uint8_t* out) {
  const int w = img.width, h = img.height;
  if (orientation >= 5 && orientation <= 8) {
    // Target row y' is a source column: y' for 5 and 6, W-1-y' for 7 and 8. Target column x'
    // is a source row: x' for 5 and 8, H-1-x' for 6 and 7.
    const bool flipColumns = orientation == 7 || orientation == 8;
    const bool flipRows = orientation == 6 || orientation == 7;
    const size_t stride = size_t(h) * 4;
    for (int x = 0; x < h; ++x) {
      const uint8_t* src = img.row(flipRows ? h - 1 - x : x);
      for (int k = 0; k < count; ++k) {
        int column = flipColumns ? w - 1 - (y0 + k) : y0 + k;
        std::memcpy(out + size_t(k) * stride + size_t(x) * 4, src + size_t(column) * 4, 4);
      }
    }
    return;
  }
  for (int k = 0; k < count; ++k, out += img.stride()) {
    int y = y0 + k;
    int sy = orientation == 3 || orientation == 4 ? h - 1 - y : y;
    const uint8_t* src = img.row(sy);
    if (orientation == 2 || orientation == 3) {
      for (int x = 0; x < w; ++x) std::memcpy(out + size_t(x) * 4, src + size_t(w - 1 - x) * 4, 4);
    } else {
      std::memcpy(out, src, img.stride());
    }
  }
}

Image orientImage(Image img, int orientation) {
  if (orientation < 2 || orientation > 8) return img;
  Size to = orientedSize(img.width, img.height, orientation);
  Image out(to.width, to.height);
  constexpr int kStrip = 16;
  for (int y = 0; y < to.height; y += kStrip)
    orientedRows(img, orientation, y, std::min(kStrip, to.height - y), out.row(y));
  return out;
}

}  // namespace bv
