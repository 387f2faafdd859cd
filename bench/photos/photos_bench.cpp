// Renditions of a generated 24-megapixel photo, beside a plain decode of the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include <jpeglib.h>

#include "photos/codecs/decode.h"
#include "photos/codecs/encode.h"
#include "photos/colour.h"
#include "photos/prepare.h"
#include "photos/resize.h"
#include "tests/photos/fixtures.h"

namespace bv {
namespace {

// Made on first use. The path functions below call this while initialising their own statics, so
// the directory is complete before them and destroyed after them at exit.
const fixtures::TempDir& dir() {
  static fixtures::TempDir d;
  return d;
}

const fixtures::Bytes& photo() {
  static const fixtures::Bytes jpeg = [] {
    fixtures::JPEGOptions opt;
    opt.quality = 95;
    return fixtures::makeJPEG(fixtures::photoImage(6000, 4000, 2024, 10), opt);
  }();
  return jpeg;
}

const std::string& photoPath() {
  static const std::string path = dir().file("photo.jpg", photo());
  return path;
}

// The same photo tagged as Display P3.
const std::string& p3Path() {
  static const std::string path = dir().file(
      "p3.jpg",
      fixtures::withSegments(photo(), fixtures::iccSegments(fixtures::displayP3Profile())));
  return path;
}

// Decoding only: what any rendition of the file must spend at least.
class NullSink : public RowSink {
 public:
  Error begin(const ImageInfo& info) override {
    // Four bytes a pixel, so 24000 for a 6000-pixel row. This must run before rowBuffer, whose
    // pointer would otherwise refer to an empty vector.
    row_.resize(size_t(info.width) * 4);
    return {};
  }
  uint8_t* rowBuffer() override { return row_.data(); }
  void row(const uint8_t* rgba, bool) override { benchmark::DoNotOptimize(rgba); }

 private:
  std::vector<uint8_t> row_;
};

void BM_DecodeOnly(benchmark::State& state) {
  // Generates and writes the file before the loop, since the first call is slow and would
  // otherwise be timed.
  photoPath();
  for (auto _ : state) {
    PhotoFile f;
    if (Error err = f.open(photoPath())) return state.SkipWithError(err.text().c_str());
    NullSink sink;
    benchmark::DoNotOptimize(decodeJPEG(f, sink));
  }
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

// The codec's floor in-process, as djpeg and cjpeg do it: the whole photo decoded to RGB row
// by row, then the two rendition rasters (made beforehand) encoded with the standard settings.
struct RGB {
  int width, height;
  std::vector<uint8_t> pix;
};

RGB toRGB(const Image& img) {
  RGB out{img.width, img.height, std::vector<uint8_t>(size_t(img.width) * size_t(img.height) * 3)};
  // Both rasters are packed without row padding. The third pixel, for example, moves from offset 8
  // to offset 6, and its alpha byte is left behind.
  for (size_t i = 0, j = 0; i < img.pix.size(); i += 4, j += 3)
    std::memcpy(&out.pix[j], &img.pix[i], 3);
  return out;
}

void decodeRGB(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_stdio_src(&c, f);
  jpeg_read_header(&c, TRUE);
  jpeg_start_decompress(&c);
  // The output size is known only after jpeg_start_decompress. One row is reused for the whole
  // picture, with three bytes a pixel for RGB output.
  std::vector<uint8_t> row(size_t(c.output_width) * 3);
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&c, &r, 1);
    benchmark::DoNotOptimize(row.data());
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  std::fclose(f);
}

size_t encodeRGB(const RGB& img, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the output itself and sets buf and size when compression
  // finishes; the caller has to free it.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = JDIMENSION(img.width);
  c.image_height = JDIMENSION(img.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that comes first, and they set a quality of their
  // own, so jpeg_set_quality has to follow.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // Rows are passed in place: for a width of 2048, row 2 starts at byte 12288. libjpeg wants a
    // mutable pointer but only reads from it.
    JSAMPROW r = const_cast<JSAMPROW>(&img.pix[size_t(c.next_scanline) * size_t(img.width) * 3]);
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return size;
}

void BM_Floor(benchmark::State& state) {
  // The renditions are made once, outside the timing, so that the loop measures a decode and two
  // encodes without any resizing.
  Result<Renditions> r = makeRenditions(photoPath(), "image/jpeg");
  const RGB web = toRGB(r.value.web), thumb = toRGB(r.value.thumb);
  for (auto _ : state) {
    decodeRGB(photoPath());
    benchmark::DoNotOptimize(encodeRGB(web, kWebQuality) + encodeRGB(thumb, kThumbQuality));
  }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

void BM_Prepare(benchmark::State& state) {
  photoPath();
  for (auto _ : state) benchmark::DoNotOptimize(Prepare(photoPath(), "image/jpeg"));
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond);

// The picture data comes from the same photo as in BM_Prepare, so the gap between the two times
// shows what the embedded profile costs.
void BM_PrepareP3(benchmark::State& state) {
  p3Path();
  for (auto _ : state) benchmark::DoNotOptimize(Prepare(p3Path(), "image/jpeg"));
}
BENCHMARK(BM_PrepareP3)->Unit(benchmark::kMillisecond);

void BM_AreaResize(benchmark::State& state) {
  const Image src = fixtures::photoImage(6000, 4000, 7, 10);
  // A width of 2048 keeps the 3:2 shape: 4000 * 2048 / 6000 is 1365.3, cut to 1365.
  for (auto _ : state) benchmark::DoNotOptimize(areaResize(src, 2048, 1365));
}
BENCHMARK(BM_AreaResize)->Unit(benchmark::kMillisecond);

void BM_EncodeWeb(benchmark::State& state) {
  const Image web = areaResize(fixtures::photoImage(6000, 4000, 7, 10), 2048, 1365);
  for (auto _ : state) benchmark::DoNotOptimize(encodeJPEG(web, kWebQuality));
}
BENCHMARK(BM_EncodeWeb)->Unit(benchmark::kMillisecond);

// Making the Display P3 transform and converting a web rendition with it.
void BM_ToSRGB(benchmark::State& state) {
  Image web = areaResize(fixtures::photoImage(6000, 4000, 7, 10), 2048, 1365);
  const fixtures::Bytes p3 = fixtures::displayP3Profile();
  for (auto _ : state) {
    ToSRGB t = ToSRGB::make(Pixels::rgba, p3, false);
    // Each row is source and destination at once, so no copy of the picture is timed.
    for (int y = 0; y < web.height; ++y) t.convert(web.row(y), web.row(y), web.width);
  }
}
BENCHMARK(BM_ToSRGB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bv

BENCHMARK_MAIN();
