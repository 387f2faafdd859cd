// Writes a photo-like JPEG for the rendition benchmarks: make_photo OUT [WIDTH HEIGHT QUALITY].
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/photos/fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    std::fputs("usage: make_photo OUT [WIDTH HEIGHT QUALITY]\n", stderr);
    return 1;
  }
  int w = argc == 5 ? std::stoi(argv[2]) : 6000;
  int h = argc == 5 ? std::stoi(argv[3]) : 4000;
  int q = argc == 5 ? std::stoi(argv[4]) : 95;
  bv::Image img = bv::fixtures::photoImage(w, h, 2024, 10);
  bv::fixtures::JPEGOptions opt;
  opt.quality = q;
  bv::fixtures::Bytes jpeg = bv::fixtures::makeJPEG(img, opt);
  std::ofstream(argv[1], std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  std::printf("%s: %dx%d, quality %d, %zu bytes\n", argv[1], w, h, q, jpeg.size());
  return 0;
}
