#include "photos/orient.h"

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
// Row y' of the target is read back through the inverse.
void orientedRow(const Image& img, int orientation, int y, uint8_t* out) {
  const int w = img.width, h = img.height;
  auto copy = [&](int sx, int sy, int x) { std::memcpy(out + x * 4, img.row(sy) + sx * 4, 4); };
  switch (orientation) {
    case 2:
      for (int x = 0; x < w; ++x) copy(w - 1 - x, y, x);
      break;
    case 3:
      for (int x = 0; x < w; ++x) copy(w - 1 - x, h - 1 - y, x);
      break;
    case 4:
      std::memcpy(out, img.row(h - 1 - y), img.stride());
      break;
    case 5:  // target (sy, sx): row y' = source column y
      for (int x = 0; x < h; ++x) copy(y, x, x);
      break;
    case 6:  // target (H-1-sy, sx)
      for (int x = 0; x < h; ++x) copy(y, h - 1 - x, x);
      break;
    case 7:  // target (H-1-sy, W-1-sx)
      for (int x = 0; x < h; ++x) copy(w - 1 - y, h - 1 - x, x);
      break;
    case 8:  // target (sy, W-1-sx)
      for (int x = 0; x < h; ++x) copy(w - 1 - y, x, x);
      break;
    default:
      std::memcpy(out, img.row(y), img.stride());
  }
}

Image orientImage(Image img, int orientation) {
  if (orientation < 2 || orientation > 8) return img;
  Size to = orientedSize(img.width, img.height, orientation);
  Image out(to.width, to.height);
  for (int y = 0; y < to.height; ++y) orientedRow(img, orientation, y, out.row(y));
  return out;
}

}  // namespace bv
