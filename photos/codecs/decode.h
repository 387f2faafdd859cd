// Decoders for JPEG, PNG and WebP that hand the image over row by row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "photos/codecs/input.h"

namespace bv {

// Receives a decoded image top to bottom.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // The image's size, before any row. An error stops the decoding and is returned as it is.
  virtual Error begin(int width, int height) = 0;
  // One row of width RGBA pixels, alpha not premultiplied; opaque when every alpha is 255.
  virtual void row(const uint8_t* rgba, bool opaque) = 0;
};

enum class Format { unknown, jpeg, png, webp };

// The format named by the first bytes of a file (up to 16 are looked at).
Format sniffFormat(const uint8_t* head, size_t size);

// Each decodes the file from its current position and returns the decoder's own message on
// failure. JPEG and non-interlaced PNG rows are produced as they are decoded; WebP and
// interlaced PNG are decoded whole first.
Error decodeJPEG(PhotoFile& in, RowSink& sink);
Error decodePNG(PhotoFile& in, RowSink& sink);
Error decodeWebP(PhotoFile& in, RowSink& sink);

}  // namespace bv
