// Writes the seed corpora of the fuzz targets, made with the test fixtures:
// make_seeds DIR  ->  DIR/exif, DIR/jpeg, DIR/png, DIR/webp.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/photos/fixtures.h"

namespace fs = std::filesystem;
using namespace bv::fixtures;

namespace {

// Makes the directory when needed and replaces a file of the same name, so the seeds can be
// written again over an earlier run.
void write(const fs::path& dir, const std::string& name, const Bytes& data) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A small TIFF structure in either byte order; an empty taken leaves the capture time out.
Bytes tiff(bool bigEndian, int orientation, const std::string& taken) {
  TIFFBuilder b(bigEndian);
  b.ifd0Short(0x0100, 640).orientation(uint16_t(orientation));
  if (!taken.empty()) b.taken(taken);
  return b.build();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_seeds DIR\n", stderr);
    return 1;
  }
  const fs::path root = argv[1];
  // The two differ in byte order, orientation and date, so the seeds reach both ways of reading
  // numbers. The second date is a leap day in its last second.
  const Bytes le = tiff(false, 6, "2019:06:15 14:03:59"), be = tiff(true, 8, "2020:02:29 23:59:59");
  // Carries the same marker as an EXIF segment, 0xE1, but other contents, so a reader has to look
  // past it to find the real one.
  const Bytes xmp = segment(0xE1, Bytes{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0});
  const bv::Image small = photoImage(48, 32, 1), strip = photoImage(2100, 6, 2);
  const bv::Image clear = [] {
    bv::Image img = photoImage(40, 24, 3);
    // Gives the alpha bytes changing values: 39 at index 3, 91 at 7, 143 at 11, wrapping at 256,
    // so that 299 at index 23 becomes 43.
    for (size_t i = 3; i < img.pix.size(); i += 4) img.pix[i] = uint8_t(i * 13);
    return img;
  }();

  // EXIF: JPEG heads and bare TIFF structures.
  const Bytes jpeg = makeJPEG(small, {});
  write(root / "exif", "le.jpg", withSegments(jpeg, {exifSegment(le)}));
  write(root / "exif", "be-after-xmp.jpg", withSegments(jpeg, {xmp, exifSegment(be)}));
  // The bare structures go to parseTIFF directly, without a JPEG around them.
  write(root / "exif", "le.tiff", le);
  write(root / "exif", "be.tiff", be);

  // JPEG files for Prepare.
  JPEGOptions progressive, grey, cmyk;
  progressive.progressive = true;
  grey.grey = true;
  cmyk.cmyk = true;
  write(root / "jpeg", "baseline.jpg", withSegments(jpeg, {exifSegment(le)}));
  write(root / "jpeg", "progressive.jpg",
        withSegments(makeJPEG(small, progressive), {exifSegment(be)}));
  write(root / "jpeg", "grey.jpg", makeJPEG(small, grey));
  write(root / "jpeg", "cmyk.jpg", makeJPEG(small, cmyk));
  write(root / "jpeg", "strip.jpg", makeJPEG(strip, {}));
  const Bytes p3 = displayP3Profile(), inks = cmykProfile();
  // The second argument is just over half the profile's size, so two pieces of that size hold it
  // all: for 500 bytes it is 251, leaving 249.
  write(root / "jpeg", "p3.jpg", withSegments(jpeg, iccSegments(p3, p3.size() / 2 + 1)));
  write(root / "jpeg", "cmyk-profile.jpg",
        withSegments(makeCMYKJPEG(small, true), iccSegments(inks)));

  // PNG files.
  PNGOptions rgba, palette, grey16, interlaced, withExif, withICC;
  palette.kind = PNGKind::palette;
  // Despite its name, grey16 selects the rgba16 kind, and the image written with it has colour and
  // varying alpha.
  grey16.kind = PNGKind::rgba16;
  interlaced.interlaced = true;
  withExif.kind = PNGKind::rgb;
  withExif.exif = le;
  withICC.icc = p3;
  write(root / "png", "rgba.png", makePNG(clear, rgba));
  write(root / "png", "palette.png", makePNG(solidImage(20, 10, 1, 2, 3, 128), palette));
  write(root / "png", "rgba16.png", makePNG(clear, grey16));
  write(root / "png", "interlaced.png", makePNG(clear, interlaced));
  write(root / "png", "exif.png", makePNG(small, withExif));
  write(root / "png", "strip.png", makePNG(strip, rgba));
  write(root / "png", "p3.png", makePNG(small, withICC));

  // WebP files.
  write(root / "webp", "lossy.webp", makeWebP(small, false));
  write(root / "webp", "lossless.webp", makeWebP(clear, true));
  write(root / "webp", "lossy-alpha.webp", makeWebP(clear, false));
  // The last two numbers repeat the width and height small was made with; change them together
  // with it, here and for p3.webp.
  write(root / "webp", "exif.webp", withWebPExif(makeWebP(small, false), le, 48, 32));
  write(root / "webp", "strip.webp", makeWebP(strip, false));
  write(root / "webp", "p3.webp", withWebPICC(makeWebP(small, false), p3, 48, 32));
  return 0;
}
