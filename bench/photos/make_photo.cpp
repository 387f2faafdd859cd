// Writes a photo-like JPEG for the rendition benchmarks:
// make_photo OUT [WIDTH HEIGHT QUALITY] [--p3]; --p3 embeds a Display P3 profile.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/photos/fixtures.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The flag counts only as the last argument. Taking it off here leaves one or four arguments,
  // which is what the count check below accepts.
  const bool p3 = !args.empty() && args.back() == "--p3";
  if (p3) args.pop_back();
  if (args.size() != 1 && args.size() != 4) {
    std::fputs("usage: make_photo OUT [WIDTH HEIGHT QUALITY] [--p3]\n", stderr);
    return 1;
  }
  int w = args.size() == 4 ? std::stoi(args[1]) : 6000;
  int h = args.size() == 4 ? std::stoi(args[2]) : 4000;
  int q = args.size() == 4 ? std::stoi(args[3]) : 95;
  bv::Image img = bv::fixtures::photoImage(w, h, 2024, 10);
  bv::fixtures::JPEGOptions opt;
  opt.quality = q;
  bv::fixtures::Bytes jpeg = bv::fixtures::makeJPEG(img, opt);
  // The profile is added to the already encoded bytes, and the pixel values are not converted to
  // match it.
  if (p3)
    jpeg = bv::fixtures::withSegments(jpeg,
                                      bv::fixtures::iccSegments(bv::fixtures::displayP3Profile()));
  // The stream is a temporary, so it is closed at the end of this statement, before the summary is
  // printed.
  std::ofstream(args[0], std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  std::printf("%s: %dx%d, quality %d%s, %zu bytes\n", args[0].c_str(), w, h, q,
              p3 ? ", Display P3" : "", jpeg.size());
  return 0;
}
