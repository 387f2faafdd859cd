// Reading the start of a file a user names, without ever waiting on a FIFO or a device.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace bv {

struct FileStart {
  std::string bytes;
  bool more = false;  // the file holds more than was asked for
};

// Up to max bytes from the start of the file at path (UTF-8). The file is opened without
// waiting and read only when it is a regular file: a FIFO, a device or a folder gives an error
// naming the path, never a read that blocks or does not end.
Result<FileStart> readFileStart(const std::string& path, size_t max);

}  // namespace bv
