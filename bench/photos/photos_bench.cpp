// Renditions of a generated 24-megapixel photo, beside a plain decode of the same file.
#include <benchmark/benchmark.h>

#include <fstream>

#include "photos/codecs/decode.h"
#include "photos/codecs/encode.h"
#include "photos/colour.h"
#include "photos/prepare.h"
#include "photos/resize.h"
#include "tests/photos/fixtures.h"

namespace bv {
namespace {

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
      "p3.jpg", fixtures::withSegments(photo(), fixtures::iccSegments(fixtures::displayP3Profile())));
  return path;
}

// Decoding only: what any rendition of the file must spend at least.
class NullSink : public RowSink {
 public:
  Error begin(const ImageInfo& info) override {
    row_.resize(size_t(info.width) * 4);
    return {};
  }
  uint8_t* rowBuffer() override { return row_.data(); }
  void row(const uint8_t* rgba, bool) override { benchmark::DoNotOptimize(rgba); }

 private:
  std::vector<uint8_t> row_;
};

void BM_DecodeOnly(benchmark::State& state) {
  photoPath();
  for (auto _ : state) {
    PhotoFile f;
    if (Error err = f.open(photoPath())) return state.SkipWithError(err.text().c_str());
    NullSink sink;
    benchmark::DoNotOptimize(decodeJPEG(f, sink));
  }
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

void BM_Prepare(benchmark::State& state) {
  photoPath();
  for (auto _ : state) benchmark::DoNotOptimize(Prepare(photoPath(), "image/jpeg"));
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond);

void BM_PrepareP3(benchmark::State& state) {
  p3Path();
  for (auto _ : state) benchmark::DoNotOptimize(Prepare(p3Path(), "image/jpeg"));
}
BENCHMARK(BM_PrepareP3)->Unit(benchmark::kMillisecond);

void BM_AreaResize(benchmark::State& state) {
  const Image src = fixtures::photoImage(6000, 4000, 7, 10);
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
    for (int y = 0; y < web.height; ++y) t.convert(web.row(y), web.row(y), web.width);
  }
}
BENCHMARK(BM_ToSRGB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bv

BENCHMARK_MAIN();
