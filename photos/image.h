// 8-bit RGBA rasters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bv {

// Four bytes per pixel in the order R, G, B, A (alpha not premultiplied), rows one after
// another without gaps, origin at (0, 0).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pix;

  Image() = default;
  Image(int w, int h) : width(w), height(h), pix(size_t(w) * size_t(h) * 4) {}

  size_t stride() const { return size_t(width) * 4; }
  uint8_t* row(int y) { return pix.data() + size_t(y) * stride(); }
  const uint8_t* row(int y) const { return pix.data() + size_t(y) * stride(); }
};

}  // namespace bv
