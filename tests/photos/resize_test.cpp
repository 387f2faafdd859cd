/*
 * Checks the reducing, flattening and turning of images against numbers worked out by hand. The
 * tests go from the spans that split an axis, through the two-pass area average built on such
 * spans, to the size rule and the flattening that resizeLong combines. The averaging tests on
 * small images run with each listed kernel, which must all give the same bytes. Orientation is
 * checked last, pixel by pixel, against a mapping written out in the test.
 */
#include <gtest/gtest.h>

#include "photos/orient.h"
#include "photos/resize.h"
#include "tests/photos/fixtures.h"

namespace bv {
namespace {

const Kernel kKernels[] = {Kernel::best, Kernel::portable, Kernel::wide};

// The numbers in a span are first index, last index, first weight, last weight and total, with 256
// for a whole pixel. For 3 to 2, the border at 1.5 splits pixel 1, which gives 128 to either side.
TEST(ResizeTest, Spans) {
  std::vector<span> want3to2 = {{0, 1, 256, 128, 384}, {1, 2, 128, 256, 384}};
  EXPECT_EQ(makeSpans(3, 2), want3to2);
  std::vector<span> want4to2 = {{0, 1, 256, 256, 512}, {2, 3, 256, 256, 512}};
  EXPECT_EQ(makeSpans(4, 2), want4to2);
  // Same length: each index on its own, whole weight.
  for (const span& s : makeSpans(5, 5)) {
    EXPECT_EQ(s.i1, s.i0);
    EXPECT_EQ(s.w0, 256);
    EXPECT_EQ(s.total, 256);
  }
  // 7 to 3: borders at 2.33 and 4.67.
  std::vector<span> want7to3 = {{0, 2, 256, 85, 597}, {2, 4, 170, 170, 596}, {4, 6, 85, 256, 597}};
  // A third of a pixel is 85.33 and two thirds 170.67, both truncated. The totals are therefore
  // 256 + 256 + 85 = 597 at the ends and 170 + 256 + 170 = 596 in the middle.
  EXPECT_EQ(makeSpans(7, 3), want7to3);
}

TEST(ResizeTest, SpansCoverTheAxisWithoutGaps) {
  for (auto [from, to] : std::vector<std::pair<int, int>>{{6000, 2048},
                                                          {4000, 1365},
                                                          {2048, 800},
                                                          {1365, 533},
                                                          {30000, 2048},
                                                          {5, 1},
                                                          {2049, 2048}}) {
    std::vector<span> spans = makeSpans(from, to);
    EXPECT_EQ(spans.front().i0, 0);
    EXPECT_EQ(spans.back().i1, from - 1);
    for (size_t i = 1; i < spans.size(); ++i) {
      // 0 means that both spans share the pixel the border cuts through, 1 that the border falls
      // between two pixels. More would leave a source pixel out, and less would count whole pixels
      // twice.
      int64_t step = spans[i].i0 - spans[i - 1].i1;
      EXPECT_TRUE(step == 0 || step == 1) << from << "->" << to << " at " << i;
    }
  }
}

TEST(ResizeTest, HalvingAveragesBlocksRoundedHalfUp) {
  // Four 2x2 blocks per channel; sums 42 (10.5), 1 (0.25), 7 (1.75), 1019 (254.75).
  Image src(4, 2);
  // Indexed by pixel, then channel. The first channel of the left block is 10 + 11 + 10 + 11 = 42,
  // and 10.5 rounds up to 11.
  const uint8_t top[4][4] = {{10, 0, 1, 254}, {11, 0, 2, 255}, {5, 5, 5, 5}, {5, 6, 7, 8}};
  const uint8_t bottom[4][4] = {{10, 0, 2, 255}, {11, 1, 2, 255}, {5, 5, 5, 5}, {9, 10, 11, 12}};
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 4; ++c)
      src.row(0)[x * 4 + c] = top[x][c], src.row(1)[x * 4 + c] = bottom[x][c];
  for (Kernel k : kKernels) {
    Image out = areaResize(src, 2, 1, k);
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 1);
    const uint8_t want[8] = {11, 0, 2, 255, 6, 7, 7, 8};  // (5+5+5+9)/4 = 6, (5+6+5+10)/4 = 6.5 ...
    EXPECT_EQ(std::vector<uint8_t>(out.pix.begin(), out.pix.end()),
              std::vector<uint8_t>(want, want + 8));
  }
}

// A flat colour survives only if each span is divided by the total of its own truncated weights; a
// fixed divisor would darken or brighten some pixels. The sizes include the unchanged 97x53 and an
// enlargement to 150x80.
TEST(ResizeTest, UniformGreyKeepsItsValue) {
  Image grey = fixtures::solidImage(97, 53, 137, 137, 137);
  for (Kernel k : kKernels)
    for (auto [w, h] : std::vector<std::pair<int, int>>{
             {1, 1}, {2, 1}, {3, 2}, {48, 26}, {96, 52}, {97, 53}, {60, 7}, {13, 50}, {150, 80}}) {
      Image out = areaResize(grey, w, h, k);
      ASSERT_EQ(out.pix.size(), size_t(w) * h * 4);
      for (size_t i = 0; i < out.pix.size(); ++i)
        ASSERT_EQ(out.pix[i], i % 4 == 3 ? 255 : 137) << w << "x" << h << " at " << i;
    }
}

TEST(ResizeTest, WideSumsGiveThePlainAverage) {
  // 2,200,000 pixels reduced to 2: each span's total is 281,600,000, far past 32-bit sums.
  const int n = 2'200'000;
  // The same pixels as one row and as one column, so the long spans meet the horizontal pass in
  // one image and the vertical pass in the other.
  Image row(n, 1), column(1, n);
  int64_t sums[2][3] = {};
  for (int x = 0; x < n; ++x) {
    uint8_t v[4] = {uint8_t(x % 251), uint8_t(255 - x % 13), uint8_t(x < n / 2 ? 200 : 30), 255};
    std::memcpy(row.row(0) + size_t(x) * 4, v, 4);
    std::memcpy(column.row(x), v, 4);
    // The comparison picks the half: 0 for the first 1,100,000 pixels, 1 for the rest.
    for (int c = 0; c < 3; ++c) sums[x >= n / 2][c] += v[c];
  }
  for (const Image* img : {&row, &column}) {
    const Image& src = *img;
    // The row becomes 2x1 and the column 1x2, so in both results the pixel for a half starts at
    // byte half * 4.
    Image out = areaResize(src, src.width == n ? 2 : 1, src.height == n ? 2 : 1);
    for (int half = 0; half < 2; ++half)
      for (int c = 0; c < 3; ++c) {
        // The exact average, rounded half up (the two passes keep 4 extra bits, truncating).
        int64_t count = n / 2;
        int64_t want = (sums[half][c] * 16 / count + 8) / 16;
        EXPECT_EQ(out.pix[size_t(half) * 4 + size_t(c)], want)
            << "half " << half << " channel " << c;
      }
  }
}

// An image within the limit keeps its size, otherwise the short side is truncated: 799x1200 to 800
// gives 799 * 800 / 1200 = 532.67, so 532. It never drops below 1, as 30000x5 shows.
TEST(ResizeTest, LongEdgeSizes) {
  struct Case {
    int w, h, max;
    Size want;
  };
  const Case cases[] = {
      {6000, 4000, 2048, {2048, 1365}}, {2048, 1365, 800, {800, 533}},
      {4000, 3000, 2048, {2048, 1536}}, {2048, 1536, 800, {800, 600}},
      {2048, 1000, 2048, {2048, 1000}}, {800, 600, 800, {800, 600}},
      {799, 1200, 800, {532, 800}},     {30000, 5, 2048, {2048, 1}},
      {2048, 1, 800, {800, 1}},         {5, 30000, 2048, {1, 2048}},
      {2049, 2049, 2048, {2048, 2048}}, {1, 1, 800, {1, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(longEdgeSize(c.w, c.h, c.max), c.want) << c.w << "x" << c.h << " to " << c.max;
}

// Fully clear pixels must come out as opaque white whatever colour they carry. The height is 40 *
// 2048 / 3000 = 27.3, truncated to 27.
TEST(ResizeTest, ResizeLongFlattensAndReduces) {
  Image clear = fixtures::solidImage(3000, 40, 10, 20, 30, 0);
  Image out = resizeLong(clear, 2048);
  EXPECT_EQ(out.width, 2048);
  EXPECT_EQ(out.height, 27);
  for (uint8_t v : out.pix) ASSERT_EQ(v, 255);
  // Kept size: still a flattened copy.
  Image half = fixtures::solidImage(30, 20, 0, 0, 0, 128);
  Image kept = resizeLong(half, 800);
  EXPECT_EQ(kept.width, 30);
  EXPECT_EQ(kept.row(5)[0], 127);
  EXPECT_EQ(kept.row(5)[3], 255);
}

// Blending rounds to the nearest value. For 100 at alpha 1, (100 + 255 * 254) / 255 = 254.39 gives
// 254; for 0 at alpha 254 the white adds exactly 1.
TEST(ResizeTest, FlatteningOntoWhite) {
  struct Case {
    uint8_t in[4];
    uint8_t want[3];
  };
  const Case cases[] = {
      {{200, 100, 50, 255}, {200, 100, 50}}, {{200, 100, 50, 0}, {255, 255, 255}},
      {{0, 0, 0, 128}, {127, 127, 127}},     {{0, 255, 100, 1}, {254, 255, 254}},
      {{100, 0, 255, 254}, {101, 1, 255}},
  };
  for (const Case& c : cases) {
    uint8_t out[4];
    flattenRow(c.in, out, 1);
    EXPECT_EQ(out[0], c.want[0]);
    EXPECT_EQ(out[1], c.want[1]);
    EXPECT_EQ(out[2], c.want[2]);
    EXPECT_EQ(out[3], 255);
  }
}

TEST(ResizeTest, OrientationTable) {
  // Unequal sides make a missing swap of width and height show up in the sizes.
  const int W = 3, H = 2;
  Image src = fixtures::noiseImage(W, H, 7);
  for (int o = 1; o <= 8; ++o) {
    Image out = orientImage(src, o);
    bool swap = o >= 5;
    ASSERT_EQ(out.width, swap ? H : W);
    ASSERT_EQ(out.height, swap ? W : H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int tx = x, ty = y;
        switch (o) {
          case 2: tx = W - 1 - x; break;
          case 3: tx = W - 1 - x, ty = H - 1 - y; break;
          case 4: ty = H - 1 - y; break;
          case 5: tx = y, ty = x; break;
          case 6: tx = H - 1 - y, ty = x; break;
          case 7: tx = H - 1 - y, ty = W - 1 - x; break;
          case 8: tx = y, ty = W - 1 - x; break;
        }
        // Compares all four bytes, so alpha must move along with its colour.
        EXPECT_EQ(std::memcmp(out.row(ty) + tx * 4, src.row(y) + x * 4, 4), 0)
            << "orientation " << o << " pixel " << x << "," << y;
      }
  }
  // Anything but 2 to 8 leaves the image as it is.
  for (int o : {0, 1, 9, -3}) EXPECT_EQ(orientImage(src, o).pix, src.pix);
}

}  // namespace
}  // namespace bv
