/*
 * Feeds Prepare with pictures built in memory and written to a temporary directory, then judges
 * what comes back: upright dimensions, capture time, the two JPEG renditions, or the error text.
 * The renditions are decoded again and checked by size and by which corner a red block landed in,
 * so a wrong turn shows up without comparing pixels exactly. Where decoding would hide the point,
 * the tests look at raw bytes instead, walking the segments of a rendition or patching the headers
 * of a good file to make a bad one.
 */
#include <gtest/gtest.h>

#include <thread>

#include "photos/prepare.h"
#include "photos/resize.h"
#include "tests/photos/fixtures.h"

namespace bv {
namespace {

using fixtures::Bytes;
using fixtures::TIFFBuilder;

// Wraps img in a JPEG with one added EXIF segment holding the orientation. An empty taken leaves
// the capture time out of the segment altogether, rather than writing a blank one.
Bytes exifJPEG(const Image& img, int orientation, const std::string& taken = "") {
  TIFFBuilder b(false);
  b.orientation(uint16_t(orientation));
  if (!taken.empty()) b.taken(taken);
  return fixtures::withSegments(fixtures::makeJPEG(img), {fixtures::exifSegment(b.build())});
}

Image decoded(const std::vector<uint8_t>& jpeg) { return fixtures::decodeJPEGBytes(jpeg); }

// Where each orientation puts the stored top-left corner.
const char* const kCorner[9] = {"", "tl", "tr", "br", "bl", "tl", "tr", "br", "bl"};

// Bitwise CRC-32 with the reflected polynomial and inverted start and end values, the checksum PNG
// puts on each chunk. hugePNG needs it to re-sign a header it has changed.
uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// Segments up to the first scan: marker and where its payload starts.
std::vector<std::pair<uint8_t, size_t>> segments(const Bytes& jpeg) {
  std::vector<std::pair<uint8_t, size_t>> out;
  // Starts after the two-byte start-of-image marker. The vector holds payload offsets, which lie
  // four bytes past the marker: two for the marker itself and two for the length.
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    out.push_back({jpeg[pos + 1], pos + 4});
    // The scan header is still recorded, but the compressed data after it carries no length, so
    // the walk can't go further.
    if (jpeg[pos + 1] == 0xDA) break;
    // The big-endian length counts its own two bytes but not the marker, hence the extra 2.
    pos += 2 + (size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3]);
  }
  return out;
}

// Which corner of img holds the red block: "tl", "tr", "bl" or "br".
std::string redCorner(const Image& img) {
  // Loose thresholds, because lossy JPEG coding shifts the colours a little. Pixels are four
  // bytes, red first.
  auto red = [&](int x, int y) {
    const uint8_t* p = img.row(y) + x * 4;
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
  };
  // Samples sit one pixel in from each edge. An image with a side of one pixel would be read
  // outside its rows, so callers must not pass one.
  int r = img.width - 2, b = img.height - 2;
  // Matches are appended, so two red corners give something like "tltr" and none gives an empty
  // string. Comparing with a single name therefore also proves that the other three corners are
  // not red.
  std::string found;
  if (red(1, 1)) found += "tl";
  if (red(r, 1)) found += "tr";
  if (red(1, b)) found += "bl";
  if (red(r, b)) found += "br";
  return found;
}

// Longest sides are limited to 2048 and 800, smaller pictures are not enlarged, and the other side
// is rounded down but kept at 1 or more. For 2048x1000 the thumbnail height is 1000 * 800 / 2048 =
// 390.6, giving 390; for 30000x5 the web height is 0.34, giving 1.
TEST(PrepareTest, RenditionSizes) {
  // w and h are the stored size; everything after orientation is expected after turning, so
  // orientations 5 to 8 swap the sides.
  struct Case {
    int w, h, orientation;
    Size web, thumb;
    int width, height;
  };
  // 2100x1400 and 2100x1575 have the proportions of 6000x4000 and 4000x3000 and land on the
  // same rendition sizes (2048x1365 and 800x533; 2048x1536 and 800x600, here turned).
  const Case cases[] = {
      {2100, 1400, 1, {2048, 1365}, {800, 533}, 2100, 1400},
      {2100, 1575, 6, {1536, 2048}, {600, 800}, 1575, 2100},
      {2048, 1000, 1, {2048, 1000}, {800, 390}, 2048, 1000},
      {1000, 2048, 8, {2048, 1000}, {800, 390}, 2048, 1000},
      {800, 600, 1, {800, 600}, {800, 600}, 800, 600},
      {600, 800, 5, {800, 600}, {800, 600}, 800, 600},
      {30000, 5, 1, {2048, 1}, {800, 1}, 30000, 5},
      {5, 30000, 7, {2048, 1}, {800, 1}, 30000, 5},
  };
  fixtures::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " o" +
                 std::to_string(c.orientation));
    std::string path = dir.file("p.jpg", exifJPEG(fixtures::cornerImage(c.w, c.h), c.orientation));
    Result<Prepared> p = Prepare(path, "image/jpeg");
    ASSERT_TRUE(p.ok()) << p.err.text();
    EXPECT_EQ(p.value.Width, c.width);
    EXPECT_EQ(p.value.Height, c.height);
    Image web = decoded(p.value.Web), thumb = decoded(p.value.Thumb);
    EXPECT_EQ((Size{web.width, web.height}), c.web);
    EXPECT_EQ((Size{thumb.width, thumb.height}), c.thumb);
    // The 30000x5 strips shrink to a single row, which has no corners to tell apart and is too
    // small for redCorner.
    if (c.w >= 8 && c.h >= 8) {
      EXPECT_EQ(redCorner(web), kCorner[c.orientation]);
      EXPECT_EQ(redCorner(thumb), kCorner[c.orientation]);
    }
  }
}

// At 64x32 neither rendition is scaled, so only the turn can move the block. The unequal sides
// make a missing swap of width and height visible.
TEST(PrepareTest, EveryOrientationMovesTheCorner) {
  fixtures::TempDir dir;
  for (int o = 1; o <= 8; ++o) {
    std::string path = dir.file("o.jpg", exifJPEG(fixtures::cornerImage(64, 32), o));
    Result<Prepared> p = Prepare(path, "image/jpeg");
    ASSERT_TRUE(p.ok()) << p.err.text();
    for (const auto* r : {&p.value.Web, &p.value.Thumb}) {
      Image img = decoded(*r);
      EXPECT_EQ(img.width, o >= 5 ? 32 : 64) << "orientation " << o;
      EXPECT_EQ(redCorner(img), kCorner[o]) << "orientation " << o;
    }
    EXPECT_EQ(p.value.Width, o >= 5 ? 32 : 64);
    EXPECT_EQ(p.value.Height, o >= 5 ? 64 : 32);
  }
}

// The clear pixels have black colour values under zero alpha, so simply dropping the alpha channel
// would give a black background and fail the corner checks.
TEST(PrepareTest, TransparencyBecomesWhite) {
  Image img = fixtures::solidImage(300, 200, 0, 0, 0, 0);  // clear black
  // An opaque blue square covering x 100 to 199 and y 50 to 149. The sample at (150, 100) falls
  // well inside it and the one at (5, 5) well outside.
  for (int y = 50; y < 150; ++y)
    for (int x = 100; x < 200; ++x) std::memcpy(img.row(y) + x * 4, "\x00\x00\xff\xff", 4);
  fixtures::TempDir dir;
  for (const auto& [name, data] : std::vector<std::pair<std::string, Bytes>>{
           {"a.png", fixtures::makePNG(img)}, {"a.webp", fixtures::makeWebP(img, true)}}) {
    Result<Prepared> p =
        Prepare(dir.file(name, data), name == "a.png" ? "image/png" : "image/webp");
    ASSERT_TRUE(p.ok()) << p.err.text();
    for (const auto* r : {&p.value.Web, &p.value.Thumb}) {
      Image out = decoded(*r);
      const uint8_t* corner = out.row(5) + 5 * 4;
      const uint8_t* centre = out.row(100) + 150 * 4;
      EXPECT_GE(corner[0], 250) << name;
      EXPECT_GE(corner[1], 250) << name;
      EXPECT_GE(corner[2], 250) << name;
      EXPECT_LE(centre[0], 10) << name;
      EXPECT_GE(centre[2], 240) << name;
    }
  }
}

// Whether metadata is used depends on the MIME type passed in: the same JPEG bytes stay 60x40 as
// image/png and become 40x60 as image/jpeg. They decode in both cases, so the pixel format is not
// taken from the MIME type.
TEST(PrepareTest, MetadataOutsideJPEGIsIgnored) {
  Image img = fixtures::cornerImage(60, 40);
  Bytes tiff = TIFFBuilder(true).orientation(6).taken("2019:06:15 14:03:59").build();
  fixtures::PNGOptions withExif;
  withExif.exif = tiff;
  Bytes jpeg = exifJPEG(img, 6, "2019:06:15 14:03:59");
  struct Case {
    std::string name, mime;
    Bytes data;
  };
  const Case cases[] = {
      {"png with eXIf", "image/png", fixtures::makePNG(img, withExif)},
      {"webp with EXIF", "image/webp",
       fixtures::withWebPExif(fixtures::makeWebP(img, false), tiff, 60, 40)},
      {"jpeg named .png", "image/png", jpeg},
  };
  fixtures::TempDir dir;
  for (const Case& c : cases) {
    // Each case uses the same name without an extension, so the file name can't influence the
    // outcome.
    Result<Prepared> p = Prepare(dir.file("m", c.data), c.mime);
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.err.text();
    EXPECT_EQ(p.value.Width, 60) << c.name;
    EXPECT_EQ(p.value.Height, 40) << c.name;
    EXPECT_FALSE(p.value.TakenAt) << c.name;
    EXPECT_EQ(redCorner(decoded(p.value.Web)), "tl") << c.name;
  }
  // The same JPEG as a JPEG: turned, with its capture time.
  Result<Prepared> p = Prepare(dir.file("j.jpg", jpeg), "image/jpeg");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value.Width, 40);
  EXPECT_EQ(p.value.Height, 60);
  EXPECT_EQ(p.value.TakenAt, (DateTime{2019, 6, 15, 14, 3, 59}));
}

TEST(PrepareTest, ExifOnlyWithinTheFirst256KiB) {
  const Bytes exif = fixtures::exifSegment(TIFFBuilder(false).orientation(6).build());
  const Bytes base = fixtures::makeJPEG(fixtures::cornerImage(40, 20));
  // Padding segments so that the EXIF segment starts at `at` bytes into the file.
  auto exifAt = [&](size_t at) {
    std::vector<Bytes> segs;
    size_t pos = 2;
    while (pos < at) {
      // 65537 is the largest whole segment: the two-byte marker plus a length of at most 65535.
      size_t take = std::min<size_t>(at - pos, 65537);
      // A segment takes at least four bytes, so a remainder of 1 to 3 could not be filled. Giving
      // back four fixes that: with 65539 bytes to fill, take drops from 65537 to 65533 and leaves
      // 6 instead of 2.
      if (at - pos - take > 0 && at - pos - take < 4) take -= 4;
      // Four of the bytes taken are marker and length. This needs at to be 2 or at least 6,
      // otherwise the subtraction wraps.
      segs.push_back(fixtures::segment(0xE2, Bytes(take - 4, 'x')));
      pos += take;
    }
    segs.push_back(exif);
    return fixtures::withSegments(base, segs);
  };
  fixtures::TempDir dir;
  const size_t head = kExifHeadBytes;
  struct Case {
    size_t at;
    int width;  // 20 when the orientation was read
  };
  // The second case ends the EXIF segment exactly on the last byte of the head and is still read.
  // One byte later it is cut off, so the orientation is ignored and the width stays 40.
  for (Case c : {Case{1000, 20}, Case{head - exif.size(), 20}, Case{head - exif.size() + 1, 40},
                 Case{head + 10, 40}}) {
    Result<Prepared> p = Prepare(dir.file("h.jpg", exifAt(c.at)), "image/jpeg");
    ASSERT_TRUE(p.ok()) << p.err.text();
    EXPECT_EQ(p.value.Width, c.width) << "EXIF segment at " << c.at;
  }
}

TEST(PrepareTest, RenditionsAreBareBaselineJPEGs) {
  fixtures::TempDir dir;
  Bytes src = exifJPEG(fixtures::photoImage(2100, 90, 3), 3, "2020:01:02 03:04:05");
  Result<Prepared> p = Prepare(dir.file("b.jpg", src), "image/jpeg");
  ASSERT_TRUE(p.ok());
  for (const auto& [bytes, quality] :
       {std::pair{&p.value.Web, 88}, std::pair{&p.value.Thumb, 82}}) {
    const Bytes& f = *bytes;
    auto segs = segments(f);
    // Tables, a baseline frame and the scan: no APPn or COM segment.
    std::vector<uint8_t> markers;
    for (auto [m, at] : segs) markers.push_back(m);
    EXPECT_EQ(markers, (std::vector<uint8_t>{0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
    // Stops here if the count is wrong, since the checks below index into segs.
    ASSERT_EQ(segs.size(), 8u);
    // Luminance then chrominance: the standard tables scaled by quality (zigzag order).
    const int scale = 200 - 2 * quality;
    auto scaled = [&](int v) { return std::clamp((v * scale + 50) / 100, 1, 255); };
    // The first payload byte holds the precision and table number; the 64 entries follow it.
    const size_t luma = segs[0].second + 1, chroma = segs[1].second + 1;
    EXPECT_EQ(f[luma], scaled(16));
    EXPECT_EQ(f[luma + 1], scaled(11));
    EXPECT_EQ(f[luma + 2], scaled(12));
    EXPECT_EQ(f[luma + 63], scaled(99));
    EXPECT_EQ(f[chroma], scaled(17));
    EXPECT_EQ(f[chroma + 1], scaled(18));
    EXPECT_EQ(f[chroma + 63], scaled(99));
    // Three components: Y at 2x2, Cb and Cr at 1x1.
    const size_t sof = segs[2].second;
    ASSERT_EQ(f[sof + 5], 3);
    EXPECT_EQ(f[sof + 7], 0x22);
    EXPECT_EQ(f[sof + 10], 0x11);
    EXPECT_EQ(f[sof + 13], 0x11);
  }
}

TEST(PrepareTest, Failures) {
  fixtures::TempDir dir;
  const Image img = fixtures::photoImage(300, 200, 9);
  const Bytes jpeg = fixtures::makeJPEG(img);
  const Bytes png = fixtures::makePNG(img);
  const Bytes webp = fixtures::makeWebP(img, false);
  fixtures::PNGOptions bomb;
  bomb.zText = 40 << 20;  // a text chunk of 40 MB, compressed to a few hundred kilobytes
  auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(n)); };
  // Adds an end-of-image marker to a cut file, so the decoder meets a proper end with data missing
  // before it and reports that differently from a file that just stops.
  auto withEnd = [](Bytes b) {
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
  };

  // A PNG header declaring a huge image, followed by a little data.
  auto hugePNG = [&](uint32_t w, uint32_t h) {
    Bytes b = png;
    for (int i = 0; i < 4; ++i)
      b[16 + i] = uint8_t(w >> (24 - 8 * i)), b[20 + i] = uint8_t(h >> (24 - 8 * i));
    // The checksum covers the chunk type and its 13 data bytes, from offset 12, and is stored at
    // 29. Left stale, it could get the file rejected for a damaged header instead of its size.
    uint32_t crc = crc32(&b[12], 17);
    for (int i = 0; i < 4; ++i) b[29 + i] = uint8_t(crc >> (24 - 8 * i));
    return b;
  };
  // A JPEG whose frame header declares w x h.
  auto hugeJPEG = [&](uint16_t w, uint16_t h) {
    Bytes b = jpeg;
    // Finds the baseline frame marker. Height comes before width in the frame header, after two
    // bytes of length and one of precision.
    for (size_t i = 2; i + 9 < b.size(); ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xC0) {
        b[i + 5] = uint8_t(h >> 8), b[i + 6] = uint8_t(h), b[i + 7] = uint8_t(w >> 8),
              b[i + 8] = uint8_t(w);
        break;
      }
    return b;
  };
  // A lossy WebP whose key frame declares 16383 x 16383.
  Bytes hugeWebP = webp;
  // The offsets patched below hold only when a lossy chunk comes first in the file.
  ASSERT_EQ(std::memcmp(&hugeWebP[12], "VP8 ", 4), 0);
  // Width and height are little-endian 14-bit values, so FF 3F reads as 0x3FFF, which is 16383.
  hugeWebP[26] = 0xFF, hugeWebP[27] = 0x3F, hugeWebP[28] = 0xFF, hugeWebP[29] = 0x3F;

  struct Case {
    std::string name, mime;
    Bytes data;
    std::string want;  // the whole error text, or its start when it ends with "("
  };
  const std::string cannot = "could not read this photo (";
  // The 65536x2 picture has only 131072 pixels, so it is its width that gets it refused, with the
  // same text as the oversized areas. Cutting the PNG at 33 bytes keeps the 8-byte signature and
  // the complete 25-byte header chunk.
  const std::vector<Case> cases = {
      {"text", "image/jpeg", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, cannot + "unknown format)"},
      {"empty file", "image/jpeg", Bytes{}, cannot + "unknown format)"},
      {"jpeg cut in half", "image/jpeg", cut(jpeg, jpeg.size() / 2),
       cannot + "Premature end of JPEG file)"},
      {"jpeg cut after the header", "image/jpeg", cut(jpeg, 700),
       cannot + "Premature end of JPEG file)"},
      {"jpeg with a hole", "image/jpeg", withEnd(cut(jpeg, jpeg.size() / 2)),
       cannot + "Corrupt JPEG data: premature end of data segment)"},
      {"jpeg start only", "image/jpeg", Bytes{0xFF, 0xD8, 0xFF}, cannot},
      {"jpeg with garbage", "image/jpeg", Bytes{0xFF, 0xD8, 0x12, 0x34, 0x56}, cannot},
      {"png cut", "image/png", cut(png, png.size() / 2), cannot},
      {"png header only", "image/png", cut(png, 33), cannot},
      {"webp cut", "image/webp", cut(webp, webp.size() / 2), cannot + "not enough data)"},
      {"png with an inflating text chunk", "image/png", fixtures::makePNG(img, bomb),
       cannot + "reached chunk/cache limits)"},
      {"png of 60000x60000", "image/png", hugePNG(60000, 60000),
       cannot + "image of 60000x60000 pixels is larger than 160 megapixels)"},
      {"png 65536 wide", "image/png", hugePNG(65536, 2),
       cannot + "image of 65536x2 pixels is larger than 160 megapixels)"},
      {"jpeg of 65000x65000", "image/jpeg", hugeJPEG(65000, 65000),
       cannot + "image of 65000x65000 pixels is larger than 160 megapixels)"},
      {"webp of 16383x16383", "image/webp", hugeWebP,
       cannot + "image of 16383x16383 pixels is larger than 160 megapixels)"},
  };
  for (const Case& c : cases) {
    Result<Prepared> p = Prepare(dir.file("f", c.data), c.mime);
    ASSERT_FALSE(p.ok()) << c.name;
    // For these cases only the start is fixed. The checks below also require a closing bracket and
    // at least one character of decoder message before it.
    if (c.want.back() == '(') {
      EXPECT_EQ(p.err.text().rfind(c.want, 0), 0u) << c.name << ": " << p.err.text();
      EXPECT_EQ(p.err.text().back(), ')') << c.name;
      EXPECT_GT(p.err.text().size(), c.want.size() + 1) << c.name << ": the decoder's message";
    } else {
      EXPECT_EQ(p.err.text(), c.want) << c.name;
    }
  }

  // A file that cannot be opened gives the system's error.
  Result<Prepared> missing = Prepare(dir.path("nothing.jpg"), "image/jpeg");
  ASSERT_FALSE(missing.ok());
  // A file that can't be opened must not be reported as an unreadable photo.
  EXPECT_EQ(missing.err.text().find("could not read"), std::string::npos);
#ifdef _WIN32
  const char* notFound = "(2)";  // ERROR_FILE_NOT_FOUND, after the system's text
#else
  const char* notFound = "No such file";
#endif
  EXPECT_NE(missing.err.text().find(notFound), std::string::npos) << missing.err.text();

  // Only the end-of-image marker missing: every row is there, so it is a photo.
  Result<Prepared> noEnd = Prepare(dir.file("e.jpg", cut(jpeg, jpeg.size() - 2)), "image/jpeg");
  EXPECT_TRUE(noEnd.ok()) << noEnd.err.text();
}

// Reference results are made one after the other first, then the same two files are prepared in
// parallel. Comparing whole byte vectors would expose state shared between calls, whether in the
// JPEG or the PNG path.
TEST(PrepareTest, TwoAtOnceGiveTheSameBytes) {
  fixtures::TempDir dir;
  std::string a = dir.file("a.jpg", exifJPEG(fixtures::photoImage(2300, 120, 1), 6));
  std::string b = dir.file("b.png", fixtures::makePNG(fixtures::photoImage(2200, 150, 2)));
  Result<Prepared> wantA = Prepare(a, "image/jpeg"), wantB = Prepare(b, "image/png");
  ASSERT_TRUE(wantA.ok() && wantB.ok());
  Result<Prepared> gotA, gotB;
  // Each thread writes only its own result, and both are joined before either is read, so the test
  // itself has no data race.
  std::thread ta([&] { gotA = Prepare(a, "image/jpeg"); });
  std::thread tb([&] { gotB = Prepare(b, "image/png"); });
  ta.join();
  tb.join();
  EXPECT_TRUE(gotA.value.Web == wantA.value.Web && gotA.value.Thumb == wantA.value.Thumb);
  EXPECT_TRUE(gotB.value.Web == wantB.value.Web && gotB.value.Thumb == wantB.value.Thumb);
}

}  // namespace
}  // namespace bv
