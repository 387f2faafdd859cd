// The streamed renditions against the straightforward whole-image way of making them: decode
// everything, flatten a full copy, run both passes over a full-height intermediate, turn.
#include <gtest/gtest.h>

#include <functional>

#include <jpeglib.h>
#include <spng.h>
#include <webp/decode.h>

#include "photos/codecs/encode.h"
#include "photos/exif.h"
#include "photos/orient.h"
#include "photos/prepare.h"
#include "photos/resize.h"
#include "tests/photos/fixtures.h"

namespace bv {
namespace {

using fixtures::Bytes;

namespace ref {

// The source pixels one target pixel covers along one axis, i0 to i1 inclusive. Weights are in
// 256ths of a pixel: w0 for the first, w1 for the last, a full 256 for those between. total is the
// divisor of the weighted sum; when i0 equals i1 the one pixel is counted once, not as w0 + w1.
struct Span {
  int64_t i0, i1;
  int32_t w0, w1, total;
};

// Cuts an axis of s pixels into d equal stretches. For 3 to 2 the first stretch runs from 0 to
// 1.5: pixel 0 whole (256), pixel 1 by half (128), total 384. Fractions are truncated to 256ths,
// so totals may differ slightly between spans, and each span must be divided by its own.
std::vector<Span> spans(int64_t s, int64_t d) {
  std::vector<Span> out;
  for (int64_t i = 0; i < d; ++i) {
    double a = double(i) * double(s) / double(d), b = double(i + 1) * double(s) / double(d);
    // The small subtraction keeps a border that falls on a whole pixel from pulling in the next
    // one: for 4 to 2 the first stretch ends at 2.0, and i1 must be 1, not 2 with no weight. The
    // cap at s - 1 holds the last span inside the axis.
    Span sp{int64_t(a), std::min(int64_t(b - 1e-9), s - 1), 0, 0, 0};
    // Happens when enlarging, when the size is kept, or when a stretch lies within one pixel. For
    // 2 to 4, the stretch from 0.5 to 1 gives weight 128 and total 128.
    if (sp.i0 == sp.i1) {
      sp.w0 = sp.w1 = int32_t((b - a) * 256);
      sp.total = sp.w0;
    } else {
      sp.w0 = int32_t((double(sp.i0) + 1 - a) * 256);
      sp.w1 = int32_t((b - double(sp.i1)) * 256);
      sp.total = int32_t((sp.i1 - sp.i0 - 1) * 256 + sp.w0 + sp.w1);
    }
    // Stretching 1 pixel to 1000 gives 0.256, which truncates to 0; without this floor the passes
    // would divide by zero.
    sp.total = std::max(sp.total, 1);
    out.push_back(sp);
  }
  return out;
}

// i0 is tested first, so a span of one pixel takes w0. k has to lie within i0 to i1, since
// anything else would count as an inner pixel.
int64_t weight(const Span& s, int64_t k) { return k == s.i0 ? s.w0 : k == s.i1 ? s.w1 : 256; }

// Blends each colour onto white and rounds to nearest by adding 127 before dividing by 255. Black
// at alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127. The alpha of the result is what solidImage
// filled in.
Image toRGBA(const Image& img) {
  Image out = fixtures::solidImage(img.width, img.height, 255, 255, 255);
  for (size_t i = 0; i < img.pix.size(); i += 4) {
    int a = img.pix[i + 3];
    for (int c = 0; c < 3; ++c)
      out.pix[i + c] = uint8_t((img.pix[i + c] * a + 255 * (255 - a) + 127) / 255);
  }
  return out;
}

// Rows are reduced first, into values 16 times as large, and columns then reduce those. The 4
// extra bits carry the fraction to the final rounding: 10 and 11 halved give 5376 * 16 / 512 =
// 168, that is 10.5, and (168 + 8) / 16 makes 11. Both divisions truncate, so swapping the passes
// could change pixels.
Image areaResize(const Image& src, int dw, int dh) {
  std::vector<Span> hs = spans(src.width, dw), vs = spans(src.height, dh);
  std::vector<uint16_t> mid(size_t(dw) * size_t(src.height) * 4);
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* row = src.row(y);
    for (int x = 0; x < dw; ++x)
      for (int c = 0; c < 4; ++c) {
        // A sum is at most 255 * total, so 16 times it is at most 4080 * total. At the limit of
        // 526344 that is 2,147,483,520, just below INT32_MAX.
        int64_t sum = 0;
        for (int64_t k = hs[x].i0; k <= hs[x].i1; ++k) sum += weight(hs[x], k) * row[k * 4 + c];
        // 32-bit arithmetic where it is exact, wider sums beyond.
        mid[(size_t(y) * dw + x) * 4 + c] = hs[x].total <= 526344
                                                ? uint16_t(int32_t(sum) * 16 / hs[x].total)
                                                : uint16_t(sum * 16 / hs[x].total);
      }
  }
  Image out(dw, dh);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      for (int c = 0; c < 4; ++c) {
        int64_t sum = 0;
        for (int64_t k = vs[y].i0; k <= vs[y].i1; ++k)
          sum += weight(vs[y], k) * mid[(size_t(k) * dw + x) * 4 + c];
        // The sum is never negative and both branches truncate, so the narrow and the wide
        // division agree; only the range differs.
        int64_t v = sum <= INT32_MAX ? int32_t(sum) / vs[y].total : sum / vs[y].total;
        out.row(y)[x * 4 + c] = uint8_t(std::min<int64_t>((v + 8) / 16, 255));
      }
  return out;
}

// Flattening comes before the size check, so an image that already fits is still returned without
// transparency. Sizes are truncated and kept at 1 or more: 2049x150 to 2048 gives 2048x149, and
// 30000x5 gives 2048x1 although 5 * 2048 / 30000 is 0.
Image resizeLong(const Image& img, int max) {
  Image src = ref::toRGBA(img);
  int64_t longest = std::max(src.width, src.height);
  if (max >= longest) return src;
  int w = std::max<int>(int(src.width * max / longest), 1);
  int h = std::max<int>(int(src.height * max / longest), 1);
  // The ref:: prefix keeps this call on the reference pass; photos/resize.h has a function of the
  // same name that takes the same three arguments.
  return ref::areaResize(src, w, h);
}

// Sends each source pixel to its target place; from 5 up the sides trade places. With orientation
// 6 a 3x2 image becomes 2x3 and its top left pixel lands at (1, 0), the top right, a quarter turn
// clockwise. Values outside 2 to 8 return an unchanged copy.
Image orient(const Image& img, int o) {
  if (o < 2 || o > 8) return img;
  const int W = img.width, H = img.height;
  Image out = o >= 5 ? Image(H, W) : Image(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int tx = x, ty = y;
      if (o == 2) tx = W - 1 - x;
      if (o == 3) tx = W - 1 - x, ty = H - 1 - y;
      if (o == 4) ty = H - 1 - y;
      if (o == 5) tx = y, ty = x;
      if (o == 6) tx = H - 1 - y, ty = x;
      if (o == 7) tx = H - 1 - y, ty = W - 1 - x;
      if (o == 8) tx = y, ty = W - 1 - x;
      std::memcpy(out.row(ty) + tx * 4, img.row(y) + x * 4, 4);
    }
  return out;
}

// Uses libjpeg's standard error handler, which ends the process on a fatal error, so a broken
// fixture stops the whole test program instead of failing one case.
Image decodeJPEG(const Bytes& data) {
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&c, TRUE);
  // libjpeg turns YCCK into CMYK but neither of them into RGB, so four-ink files come out as CMYK
  // and are converted below.
  bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&c);
  Image img(int(c.output_width), int(c.output_height));
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = img.row(int(c.output_scanline));
    jpeg_read_scanlines(&c, &r, 1);
  }
  if (cmyk)
    for (size_t i = 0; i < img.pix.size(); i += 4) {
      uint8_t* p = &img.pix[i];
      // With Adobe's marker the samples are taken as already inverted, 255 meaning no ink; without
      // it they are flipped first. Colour times black over 255 then gives the RGB value: plain ink
      // 55 with black 0 becomes 200 * 255 / 255 = 200.
      int k = c.saw_Adobe_marker ? p[3] : 255 - p[3];
      for (int ch = 0; ch < 3; ++ch) {
        int v = c.saw_Adobe_marker ? p[ch] : 255 - p[ch];
        p[ch] = uint8_t((v * k + 127) / 255);
      }
      // This byte held the black ink, so it can turn into opaque alpha only after the three
      // colours have used it.
      p[3] = 255;
    }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return img;
}

// Asks for 8-bit RGBA whatever the file's own format, with transparency from a tRNS chunk applied.
// The header is read first because its size decides how large the pixel buffer must be.
Image decodePNG(const Bytes& data) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, data.data(), data.size());
  spng_ihdr ihdr{};
  spng_get_ihdr(ctx, &ihdr);
  Image img(int(ihdr.width), int(ihdr.height));
  EXPECT_EQ(
      spng_decode_image(ctx, img.pix.data(), img.pix.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS), 0);
  spng_ctx_free(ctx);
  return img;
}

// libwebp allocates the pixels itself, so they are copied into the image and given back with
// WebPFree.
Image decodeWebP(const Bytes& data) {
  int w = 0, h = 0;
  uint8_t* px = WebPDecodeRGBA(data.data(), data.size(), &w, &h);
  Image img(w, h);
  std::memcpy(img.pix.data(), px, img.pix.size());
  WebPFree(px);
  return img;
}

// width and height are those of the full photo after turning, not those of web.
struct Out {
  Image web, thumb;
  int width = 0, height = 0;
};

// The mime type decides only whether EXIF is read, from the first 262144 bytes at most. The
// decoder is picked by the first byte of the content, so a PNG passed as image/jpeg still decodes
// as PNG.
Out prepare(const Bytes& file, const std::string& mime) {
  Exif exif;
  if (mime == "image/jpeg") exif = readExif(file.data(), std::min<size_t>(file.size(), 262144));
  Image decoded = file[0] == 0xFF   ? decodeJPEG(file)
                  : file[0] == 0x89 ? decodePNG(file)
                                    : decodeWebP(file);
  Out out;
  out.web = ref::resizeLong(decoded, 2048);
  // Made from the reduced web image while it is still unturned. Starting from the decoded photo,
  // or after the turn, would round differently and break the exact comparison.
  out.thumb = ref::resizeLong(out.web, 800);
  out.web = ref::orient(out.web, exif.orientation);
  out.thumb = ref::orient(out.thumb, exif.orientation);
  bool swap = exif.orientation >= 5;
  out.width = swap ? decoded.height : decoded.width;
  out.height = swap ? decoded.width : decoded.height;
  return out;
}

}  // namespace ref

// Alpha that runs through every value, fully clear and fully opaque patches included.
Image withAlpha(Image img) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      uint8_t& a = img.row(y)[x * 4 + 3];
      // Tiles of 40x30 pixels cycle through clear, opaque and a ramp that wraps at 256: at x 80, y
      // 0 the alpha is 560 mod 256 = 48.
      a = (x / 40 + y / 30) % 3 == 0   ? 0
          : (x / 40 + y / 30) % 3 == 1 ? 255
                                       : uint8_t(x * 7 + y * 3);
    }
  return img;
}

// Even orientations pass true to the TIFF builder and odd ones false, so the cases cover both
// forms.
Bytes oriented(const Bytes& jpeg, int orientation) {
  return fixtures::withSegments(jpeg,
                                {fixtures::exifSegment(fixtures::TIFFBuilder(orientation % 2 == 0)
                                                           .orientation(uint16_t(orientation))
                                                           .taken("2019:06:15 14:03:59")
                                                           .build())});
}

// encode turns the generated content into file bytes. mime is what the code under test is told,
// which may disagree with those bytes, and alpha runs the content through withAlpha first.
struct Case {
  std::string name;
  int w, h;
  std::function<Bytes(const Image&)> encode;
  std::string mime = "image/jpeg";
  bool alpha = false;
};

TEST(ReferenceTest, StreamedRenditionsMatchTheWholeImageWay) {
  using fixtures::JPEGOptions;
  using fixtures::PNGKind;
  using fixtures::PNGOptions;
  // The returned function captures by value, because it is called long after o and opt have gone
  // out of scope.
  auto jpeg = [](int o, JPEGOptions opt = {}) {
    return [=](const Image& img) { return oriented(fixtures::makeJPEG(img, opt), o); };
  };
  auto png = [](PNGKind kind, bool interlaced = false) {
    PNGOptions opt;
    opt.kind = kind;
    opt.interlaced = interlaced;
    return [=](const Image& img) { return fixtures::makePNG(img, opt); };
  };
  auto jpegOpt = [](bool progressive, bool grey, bool cmyk) {
    JPEGOptions opt;
    opt.progressive = progressive, opt.grey = grey, opt.cmyk = cmyk;
    return opt;
  };
  auto webp = [](bool lossless) {
    return [=](const Image& img) { return fixtures::makeWebP(img, lossless); };
  };
  // Ink taken from the content, a little black ink too, stored as it is (0 for no ink).
  auto plainCMYK = [](const Image& img) {
    Image ink = img;
    for (size_t i = 0; i < ink.pix.size(); i += 4) {
      uint8_t* p = &ink.pix[i];
      // Black has to be computed before the loop below overwrites the colours it is taken from. It
      // stays at 63 or less, (255 + 255) / 8.
      p[3] = uint8_t((p[0] + p[1]) / 8);
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(255 - p[c]);
    }
    return oriented(fixtures::makeCMYKJPEG(ink, false), 3);
  };
  // Sizes past 2048 on the long edge go through both reductions; strips keep them cheap.
  const std::vector<Case> cases = {
      {"jpeg 2100x350 turned 90", 2100, 350, jpeg(6)},
      {"jpeg 2100x37 mirrored", 2100, 37, jpeg(2)},
      {"jpeg 37x2100 turned 270", 37, 2100, jpeg(8)},
      {"jpeg 2049x150 turned 180", 2049, 150, jpeg(3)},
      {"jpeg 6200x40, a third", 6200, 40, jpeg(1)},
      {"jpeg 2048x40 kept", 2048, 40, jpeg(4)},
      {"jpeg 801x533 transposed", 801, 533, jpeg(5)},
      {"jpeg 200x800 kept", 200, 800, jpeg(7)},
      {"jpeg 1x1", 1, 1, jpeg(6)},
      {"jpeg 5000x3", 5000, 3, jpeg(1)},
      {"progressive jpeg", 2300, 100, jpeg(7, jpegOpt(true, false, false))},
      {"grey jpeg", 2100, 90, jpeg(1, jpegOpt(false, true, false))},
      {"cmyk jpeg", 2100, 120, jpeg(6, jpegOpt(false, false, true))},
      {"cmyk jpeg without adobe's marker", 2100, 120, plainCMYK},
      {"png rgba", 2100, 200, png(PNGKind::rgba), "image/png", true},
      {"png rgba named .jpg", 2300, 70, png(PNGKind::rgba), "image/jpeg", true},
      {"png interlaced", 2100, 150, png(PNGKind::rgba, true), "image/png", true},
      {"png rgb", 3000, 20, png(PNGKind::rgb), "image/png"},
      {"png grey", 2049, 2, png(PNGKind::grey), "image/png"},
      {"png grey 40x6200", 40, 6200, png(PNGKind::grey), "image/png"},
      {"png grey alpha 30000x5", 30000, 5, png(PNGKind::greyAlpha), "image/png", true},
      {"png 16-bit", 2100, 50, png(PNGKind::rgba16), "image/png", true},
      {"png small", 400, 300, png(PNGKind::rgba), "image/png", true},
      {"webp lossy", 2200, 150, webp(false), "image/webp"},
      {"webp lossless alpha", 2100, 100, webp(true), "image/webp", true},
  };
  fixtures::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // n still has this case's number here and serves as the seed; it goes up only when the file is
    // named below.
    Image content = fixtures::photoImage(c.w, c.h, uint32_t(n), 12);
    if (c.alpha) content = withAlpha(std::move(content));
    Bytes file = c.encode(content);
    std::string path = dir.file("photo" + std::to_string(n++), file);
    ref::Out want = ref::prepare(file, c.mime);

    Result<Renditions> got = makeRenditions(path, c.mime);
    ASSERT_TRUE(got.ok()) << got.err.text();
    const int o = got.value.exif.orientation;
    // makeRenditions leaves the pixels unturned and reports the orientation, so they are turned
    // here before being compared with the reference, which is turned already.
    Image web = orientImage(got.value.web, o), thumb = orientImage(got.value.thumb, o);
    ASSERT_EQ(web.width, want.web.width);
    ASSERT_EQ(web.height, want.web.height);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print both pixel buffers.
    EXPECT_TRUE(web.pix == want.web.pix);
    ASSERT_EQ(thumb.width, want.thumb.width);
    ASSERT_EQ(thumb.height, want.thumb.height);
    EXPECT_TRUE(thumb.pix == want.thumb.pix);

    Result<Prepared> p = Prepare(path, c.mime);
    ASSERT_TRUE(p.ok()) << p.err.text();
    // The size of the full photo as seen after turning: 350x2100 for the 2100x350 case with
    // orientation 6.
    EXPECT_EQ(p.value.Width, want.width);
    EXPECT_EQ(p.value.Height, want.height);
    // Byte equality, so Prepare has to turn the pixels before encoding and pass the encoder the
    // same settings as here.
    EXPECT_TRUE(p.value.Web == encodeJPEG(want.web, 88).value);
    EXPECT_TRUE(p.value.Thumb == encodeJPEG(want.thumb, 82).value);
  }
}

TEST(ReferenceTest, EveryKernelMatchesTheWholeImagePasses) {
  const std::pair<int, int> sizes[] = {{1, 1},    {2, 3},    {7, 5},  {64, 64},
                                       {255, 17}, {1000, 3}, {3, 900}};
  const Kernel kernels[] = {Kernel::best, Kernel::portable, Kernel::wide};
  uint32_t seed = 1;
  for (auto [sw, sh] : sizes) {
    Image src = fixtures::noiseImage(sw, sh, seed++, false);
    // Covers a single pixel, the size kept, reductions by uneven ratios and enlargements. For
    // 255x17 the uneven ones are 127x5 and 170x12; the floor of 1 keeps tiny sources from asking
    // for an empty image.
    for (auto [dw, dh] :
         std::vector<std::pair<int, int>>{{1, 1},
                                          {sw, sh},
                                          {std::max(sw / 2, 1), std::max(sh / 3, 1)},
                                          {sw * 2, sh},
                                          {sw + 1, sh * 3},
                                          {std::max(sw * 2 / 3, 1), std::max(sh * 5 / 7, 1)}}) {
      Image want = ref::areaResize(src, dw, dh);
      for (Kernel k : kernels)
        ASSERT_TRUE(areaResize(src, dw, dh, k).pix == want.pix)
            << sw << "x" << sh << " to " << dw << "x" << dh << " kernel " << int(k);
    }
  }
}

}  // namespace
}  // namespace bv
