// Baseline JPEG encoding of renditions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "photos/image.h"

namespace bv {

// A baseline JPEG written row by row, as encodeJPEG writes it. The output's memory is taken
// when it is made and given back to the thread that calls finish().
class JPEGWriter {
 public:
  JPEGWriter(int width, int height, int quality);
  ~JPEGWriter();
  JPEGWriter(const JPEGWriter&) = delete;
  JPEGWriter& operator=(const JPEGWriter&) = delete;

  // The next of height rows, width RGBA pixels (alpha is not looked at).
  void addRow(const uint8_t* rgba);
  // After the last row: the complete file, or the encoder's error.
  Result<std::vector<uint8_t>> finish();

 private:
  struct Job;
  std::unique_ptr<Job> job_;
};

// A baseline JPEG at quality 1 to 100 (the standard tables scaled), chroma at half width
// and half height, no metadata segments; the complete file's bytes.
Result<std::vector<uint8_t>> encodeJPEG(const Image& img, int quality);

// The same for img turned by an EXIF orientation, without making the turned copy.
Result<std::vector<uint8_t>> encodeJPEGOriented(const Image& img, int orientation, int quality);

}  // namespace bv
