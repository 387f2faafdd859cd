// Decoders for JPEG, PNG and WebP that hand the image over row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "photos/codecs/input.h"

namespace bv {

// How the decoder's rows hold their pixels: four bytes each.
enum class Pixels {
  rgba,          // R, G, B, A, alpha not premultiplied
  cmyk,          // C, M, Y, K with 0 for no ink
  cmykInverted,  // C, M, Y, K with 255 for no ink, as Adobe writes JPEG files
};

// What a decoder tells before the first row.
struct ImageInfo {
  int width = 0;
  int height = 0;
  Pixels pixels = Pixels::rgba;
  std::vector<uint8_t> icc;  // the embedded ICC profile; empty when there is none
};

// Receives a decoded image top to bottom.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Before any row. An error stops the decoding and is returned as it is.
  virtual Error begin(const ImageInfo& info) = 0;
  // Where the decoder may write the next row before handing it to row().
  virtual uint8_t* rowBuffer() = 0;
  // One row of width pixels, at rowBuffer() or elsewhere; opaque when every alpha is 255
  // (always for CMYK).
  virtual void row(const uint8_t* px, bool opaque) = 0;
};

enum class Format { unknown, jpeg, png, webp };

// The format named by the first bytes of a file (up to 16 are looked at).
Format sniffFormat(const uint8_t* head, size_t size);

// Each decodes the file from its current position and returns the decoder's own message on
// failure. JPEG gives CMYK and YCCK files as CMYK, everything else comes as RGBA. JPEG and
// non-interlaced PNG rows are produced as they are decoded; WebP and interlaced PNG are
// decoded whole first.
Error decodeJPEG(PhotoFile& in, RowSink& sink);
Error decodePNG(PhotoFile& in, RowSink& sink);
Error decodeWebP(PhotoFile& in, RowSink& sink);

}  // namespace bv
