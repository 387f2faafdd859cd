// A photo file opened for reading, read in chunks by the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace bv {

class PhotoFile {
 public:
  // The system's error when the file cannot be opened; an error at once, without waiting,
  // for anything but a regular file.
  Error open(const std::string& path);

  // Up to n bytes; fewer only at the end of the file or on a read error.
  size_t read(void* buf, size_t n);
  // Back to the first byte.
  Error rewind();
  // Everything from the current position to the end.
  std::vector<uint8_t> readRest();

 private:
  std::string path_;
  std::unique_ptr<std::streambuf> file_;
  std::istream in_{nullptr};
};

}  // namespace bv
