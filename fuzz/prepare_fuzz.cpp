// Prepare over arbitrary file contents (FUZZ_MIME is the media type it is called with).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "photos/prepare.h"

namespace {

// Prefers /dev/shm, which is held in memory, as the file is rewritten for each input. The process
// number keeps parallel runs apart.
std::string inputPath() {
  std::filesystem::path dir =
      std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  return (dir / ("brimvale-fuzz-" + std::to_string(getpid()))).string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = inputPath();
  {
    // The block closes the stream, so all bytes are written out before Prepare opens the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  bv::Result<bv::Prepared> p = bv::Prepare(path, FUZZ_MIME);
  // Arbitrary input may fail, but then the error must have a text.
  if (p.ok()) {
    if (p.value.Web.size() < 4 || p.value.Thumb.size() < 4 || p.value.Width <= 0 ||
        p.value.Height <= 0)
      std::abort();
  } else if (p.err.text().empty()) {
    std::abort();
  }
  return 0;
}
