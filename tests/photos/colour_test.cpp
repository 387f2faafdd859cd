// Renditions in sRGB from photos in other colour spaces.
#include <gtest/gtest.h>

#include "photos/prepare.h"
#include "tests/photos/fixtures.h"

namespace bv {
namespace {

using fixtures::Bytes;

// Flat patches side by side, wide enough to go through the reduction; the colours are the
// RGB triples (or CMYK inks) of `colours`, `channels` values each.
Image patches(const Bytes& colours, int channels) {
  // Each patch is 512 pixels wide, so the seven colours of kRGB make an image of 3584 by 160.
  const int n = int(colours.size()) / channels, w = 512;
  Image img(w * n, 160);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      uint8_t* p = img.row(y) + x * 4;
      const uint8_t* c = &colours[size_t(x / w * channels)];
      // With three channels the fourth byte becomes an opaque alpha; with four it is the black
      // ink.
      for (int k = 0; k < 4; ++k) p[k] = k < channels ? c[k] : 255;
    }
  return img;
}

// The colour in the middle of each patch of both renditions, as RGB triples.
std::vector<Bytes> patchColours(const Prepared& p, int n) {
  // The result has two entries, Web first and then Thumb, each with n triples in patch order.
  std::vector<Bytes> out;
  for (const Bytes* jpeg : {&p.Web, &p.Thumb}) {
    Image img = fixtures::decodeJPEGBytes(*jpeg);
    Bytes rgb;
    for (int i = 0; i < n; ++i) {
      // The centre of patch i lies at (2i + 1) / 2n of the width, whatever size the rendition was
      // reduced to: at a width of 700 with 7 patches, patch 1 is sampled at 700 * 3 / 14 = 150.
      // Sampling the centre stays clear of the blending at the patch edges.
      const uint8_t* px = img.row(img.height / 2) + (img.width * (2 * i + 1) / (2 * n)) * 4;
      rgb.insert(rgb.end(), px, px + 3);
    }
    out.push_back(rgb);
  }
  return out;
}

// Within the loss of two JPEG encodings of a flat area.
void expectNear(const Bytes& got, const Bytes& want, const std::string& what) {
  // A fatal failure here leaves only this helper, so the calling test goes on with its next case.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 3) << what << ": value " << i;
}

// Walks the length of a, so b must be at least as long. The tests use it to make sure that two
// sets of colours are far enough apart for a comparison to mean something.
int largestChange(const Bytes& a, const Bytes& b) {
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

// Each call overwrites the same file in dir, so one directory serves a whole loop of cases.
Result<Prepared> prepare(const fixtures::TempDir& dir, const Bytes& file, const std::string& mime) {
  return Prepare(dir.file("photo", file), mime);
}

// Pure red, then colours inside both gamuts, a grey, black and white.
const Bytes kRGB = {255, 0,   0,   200, 120, 60, 60, 170, 90,  70, 90,
                    200, 128, 128, 128, 0,   0,  0,  255, 255, 255};
const int kPatches = int(kRGB.size() / 3);

// The expected colours come from Little CMS itself, so the renditions are held against an
// independent conversion. The same pixels and profile are then wrapped in each container, which
// must all lead to the same colours.
TEST(ColourTest, DisplayP3BecomesSRGB) {
  const Bytes p3 = fixtures::displayP3Profile();
  const Bytes want = fixtures::lcmsToSRGB(p3, kRGB, false);
  // If the profile hardly moved the colours, a reader that ignored it would pass too; 20 is well
  // above the tolerance of 3 in expectNear.
  ASSERT_GT(largestChange(want, kRGB), 20) << "the test needs colours that move";
  const Image img = patches(kRGB, 3);
  const Bytes jpeg = fixtures::makeJPEG(img, {95});
  fixtures::PNGOptions png;
  png.kind = fixtures::PNGKind::rgb;
  png.icc = p3;
  struct Case {
    std::string name, mime;
    Bytes file;
  };
  // A chunk size of a third of the profile plus one gives exactly three chunks: 500 bytes would be
  // split into 167, 167 and 166.
  const Case cases[] = {
      {"jpeg, one chunk", "image/jpeg", fixtures::withSegments(jpeg, fixtures::iccSegments(p3))},
      {"jpeg, three chunks", "image/jpeg",
       fixtures::withSegments(jpeg, fixtures::iccSegments(p3, p3.size() / 3 + 1))},
      {"png", "image/png", fixtures::makePNG(img, png)},
      {"webp", "image/webp",
       fixtures::withWebPICC(fixtures::makeWebP(img, true), p3, img.width, img.height)},
  };
  fixtures::TempDir dir;
  for (const Case& c : cases) {
    Result<Prepared> p = prepare(dir, c.file, c.mime);
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.err.text();
    for (const Bytes& got : patchColours(p.value, kPatches)) expectNear(got, want, c.name);
  }
}

// Without a profile, with one that describes sRGB, or with one that cannot be used, the
// renditions are those of the untagged photo, byte for byte.
TEST(ColourTest, UntaggedSRGBAndUnusableProfilesLeaveThePixels) {
  const Image img = patches(kRGB, 3);
  const Bytes jpeg = fixtures::makeJPEG(img, {95});
  const Bytes p3 = fixtures::displayP3Profile();
  Bytes scrambled = p3;
  // Starts after the 128-byte ICC header, so the profile still looks right at first and fails only
  // in its tag table and data.
  for (size_t i = 128; i < scrambled.size(); ++i) scrambled[i] ^= uint8_t(i * 37 + 1);
  Bytes badSignature = p3;
  badSignature[36] = 'x';  // "acsp"
  std::vector<Bytes> missingChunk = fixtures::iccSegments(p3, p3.size() / 3 + 1);
  // Leaves chunks 1 and 3 of an announced 3.
  missingChunk.erase(missingChunk.begin() + 1);
  // Two chunks, then the first again, so the numbers run 1, 2, 1 with an announced total of 2.
  std::vector<Bytes> repeatedChunk = fixtures::iccSegments(p3, p3.size() / 2 + 1);
  repeatedChunk.push_back(repeatedChunk[0]);

  const std::pair<std::string, std::vector<Bytes>> cases[] = {
      {"srgb profile", fixtures::iccSegments(fixtures::sRGBProfile())},
      {"cut in half", fixtures::iccSegments(Bytes(p3.begin(), p3.begin() + long(p3.size() / 2)))},
      {"scrambled tags", fixtures::iccSegments(scrambled)},
      {"not a profile", fixtures::iccSegments(Bytes(600, 'x'))},
      {"bad signature", fixtures::iccSegments(badSignature)},
      {"a chunk missing", missingChunk},
      {"a chunk twice", repeatedChunk},
      {"cmyk profile on rgb", fixtures::iccSegments(fixtures::cmykProfile())},
  };
  fixtures::TempDir dir;
  Result<Prepared> plain = prepare(dir, jpeg, "image/jpeg");
  ASSERT_TRUE(plain.ok());
  // The untagged rendition is checked against the source colours before it serves as the
  // reference, since the byte comparisons below would also hold if all renditions were wrong in
  // the same way.
  expectNear(patchColours(plain.value, kPatches)[0], kRGB, "untagged");
  for (const auto& [name, segments] : cases) {
    Result<Prepared> p = prepare(dir, fixtures::withSegments(jpeg, segments), "image/jpeg");
    ASSERT_TRUE(p.ok()) << name << ": " << p.err.text();
    EXPECT_TRUE(p.value.Web == plain.value.Web) << name;
    EXPECT_TRUE(p.value.Thumb == plain.value.Thumb) << name;
  }

  // PNG and WebP the same way.
  fixtures::PNGOptions png, pngBad;
  png.icc = fixtures::sRGBProfile();
  pngBad.icc = scrambled;
  const Bytes webp = fixtures::makeWebP(img, true);
  // Each pair has the same pixels, without a profile and with one that should change nothing.
  const std::pair<Bytes, Bytes> others[] = {
      {fixtures::makePNG(img), fixtures::makePNG(img, png)},
      {fixtures::makePNG(img), fixtures::makePNG(img, pngBad)},
      {webp, fixtures::withWebPICC(webp, scrambled, img.width, img.height)},
  };
  for (const auto& [untagged, tagged] : others) {
    // 0x89 is the first byte of the PNG signature; a WebP file starts with the R of RIFF.
    const std::string mime = untagged[0] == 0x89 ? "image/png" : "image/webp";
    Result<Prepared> a = prepare(dir, untagged, mime), b = prepare(dir, tagged, mime);
    ASSERT_TRUE(a.ok() && b.ok()) << mime << ": " << b.err.text();
    EXPECT_TRUE(a.value.Web == b.value.Web && a.value.Thumb == b.value.Thumb) << mime;
  }
}

// Checks three outcomes for each way of storing ink: a fitting profile is applied, no profile
// means the plain formula, and a profile for another colour space is treated like none.
TEST(ColourTest, CMYKInRGBOut) {
  // Inks (0 for none): cyan, magenta with black, a rich black, paper, a skin tone.
  const Bytes inks = {255, 0, 0, 0, 0, 255, 0, 80, 160, 140, 140, 255, 0, 0, 0, 0, 20, 60, 90, 10};
  const int n = int(inks.size() / 4);
  const Image ink = patches(inks, 4);
  const Bytes profile = fixtures::cmykProfile();
  const Bytes want = fixtures::lcmsToSRGB(profile, inks, true);
  // The plain formula: each ink takes its share away from white.
  Bytes formula;
  // Each channel is (255 - ink) * (255 - black) / 255, and the 127 rounds to nearest. For the skin
  // tone's cyan of 20 with black 10: (235 * 245 + 127) / 255 = 226.
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c)
      formula.push_back(uint8_t(((255 - inks[i * 4 + c]) * (255 - inks[i * 4 + 3]) + 127) / 255));
  ASSERT_GT(largestChange(want, formula), 10) << "the profile must differ from the formula";

  fixtures::TempDir dir;
  // Both files hold the same ink, one inverted with the Adobe marker and one as it is without it,
  // so the expected colours are the same and the reader has to tell the two apart.
  for (bool adobe : {true, false}) {
    const std::string kind = adobe ? "adobe" : "plain";
    const Bytes jpeg = fixtures::makeCMYKJPEG(ink, adobe);
    Result<Prepared> tagged =
        prepare(dir, fixtures::withSegments(jpeg, fixtures::iccSegments(profile)), "image/jpeg");
    ASSERT_TRUE(tagged.ok()) << kind << ": " << tagged.err.text();
    for (const Bytes& got : patchColours(tagged.value, n))
      expectNear(got, want, kind + " with profile");

    Result<Prepared> untagged = prepare(dir, jpeg, "image/jpeg");
    ASSERT_TRUE(untagged.ok()) << kind << ": " << untagged.err.text();
    for (const Bytes& got : patchColours(untagged.value, n))
      expectNear(got, formula, kind + " without");

    // An RGB profile does not fit CMYK pixels: the formula again.
    Result<Prepared> wrong = prepare(
        dir, fixtures::withSegments(jpeg, fixtures::iccSegments(fixtures::displayP3Profile())),
        "image/jpeg");
    ASSERT_TRUE(wrong.ok());
    EXPECT_TRUE(wrong.value.Web == untagged.value.Web) << kind;
  }
}

// A photo can be marked as Adobe RGB by EXIF alone, without a profile. Only the pair of an
// uncalibrated colour space and index R03 converts the pixels; half of the mark leaves them alone,
// and an embedded profile wins over it.
TEST(ColourTest, AdobeRGBMarkedByExif) {
  const Bytes want = fixtures::lcmsToSRGB(fixtures::adobeRGBProfile(), kRGB, false);
  const Bytes wantP3 = fixtures::lcmsToSRGB(fixtures::displayP3Profile(), kRGB, false);
  ASSERT_GT(largestChange(want, kRGB), 20);
  const Bytes jpeg = fixtures::makeJPEG(patches(kRGB, 3), {95});
  // Builds the EXIF segment with the colour space entry 0xA001; an empty index writes no
  // interoperability directory at all.
  auto exif = [](uint16_t colourSpace, const std::string& index) {
    fixtures::TIFFBuilder b(false);
    b.orientation(1).exifShort(0xA001, colourSpace);
    if (!index.empty()) b.interopIndex(index);
    return fixtures::exifSegment(b.build());
  };
  struct Case {
    std::string name;
    std::vector<Bytes> segments;
    // Points at one of the colour lists declared above, which outlive the table.
    const Bytes* want;
  };
  // Taking element [0] of the P3 segments gives the whole profile only because it fits in a single
  // chunk.
  const Case cases[] = {
      {"uncalibrated, R03", {exif(0xFFFF, "R03")}, &want},
      {"uncalibrated, R98", {exif(0xFFFF, "R98")}, &kRGB},
      {"uncalibrated, no index", {exif(0xFFFF, "")}, &kRGB},
      {"sRGB, R03", {exif(1, "R03")}, &kRGB},
      {"a profile comes first",
       {exif(0xFFFF, "R03"), fixtures::iccSegments(fixtures::displayP3Profile())[0]},
       &wantP3},
  };
  fixtures::TempDir dir;
  for (const Case& c : cases) {
    Result<Prepared> p = prepare(dir, fixtures::withSegments(jpeg, c.segments), "image/jpeg");
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.err.text();
    for (const Bytes& got : patchColours(p.value, kPatches)) expectNear(got, *c.want, c.name);
  }
}

}  // namespace
}  // namespace bv
