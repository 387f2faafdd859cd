/*
 * Holds the EXIF reader to its rules with blocks built byte by byte. TIFFBuilder writes whatever
 * entries it is given, valid or not, and the result goes either straight to parseTIFF or, wrapped
 * in a JPEG head, to readExif. Broken input must never fail loudly: the fields fall back to
 * orientation 1, no capture time and no Adobe RGB mark. Several tests also check that one bad
 * field leaves the others readable.
 */
#include <gtest/gtest.h>

#include "photos/exif.h"
#include "tests/photos/fixtures.h"

namespace bv {
namespace {

using fixtures::Bytes;
using fixtures::TIFFBuilder;

Exif fromTIFF(const Bytes& tiff) { return parseTIFF(tiff.data(), tiff.size()); }
Exif fromHead(const Bytes& head) { return readExif(head.data(), head.size()); }

// A minimal JPEG head: SOI, the segments, then the start of a scan.
Bytes head(const std::vector<Bytes>& segments) {
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  // Ten zero bytes stand in for the scan header; nothing follows them, as the reader is expected
  // to stop at this marker.
  Bytes sos = fixtures::segment(0xDA, Bytes(10, 0));
  out.insert(out.end(), sos.begin(), sos.end());
  return out;
}

Bytes exifSeg(const TIFFBuilder& b) { return fixtures::exifSegment(b.build()); }

// Values outside 1 to 8 are ignored, so {0} and {9} give the default of 1. Among several entries
// the last valid one wins: {3, 8} gives 8, while {5, 0} stays at 5.
TEST(ExifTest, OrientationInEitherByteOrder) {
  struct Case {
    bool bigEndian;
    std::vector<uint16_t> values;  // Orientation entries in order
    int want;
  };
  const Case cases[] = {
      {false, {6}, 6}, {true, {6}, 6}, {true, {8}, 8},     {false, {3}, 3},
      {false, {0}, 1}, {true, {9}, 1}, {false, {3, 8}, 8}, {true, {5, 0}, 5},
  };
  for (const Case& c : cases) {
    TIFFBuilder b(c.bigEndian);
    b.ifd0Short(0x0100, 4000);  // ImageWidth, not looked at
    for (uint16_t v : c.values) b.orientation(v);
    Exif e = fromHead(head({exifSeg(b)}));
    EXPECT_EQ(e.orientation, c.want) << "big endian " << c.bigEndian << " first " << c.values[0];
    EXPECT_FALSE(e.taken);
  }
}

// The text must have its digits and separators in fixed places and name a real date and time in
// 1971 or later. The sample with the one-digit month is padded to 19 characters, so it fails by
// the position of its fields and not by its length. The year 2000 was a leap year, 2021 was not.
TEST(ExifTest, CaptureTimeRules) {
  struct Case {
    std::string text;
    std::optional<DateTime> want;
  };
  const Case cases[] = {
      {"2019:06:15 14:03:59", DateTime{2019, 6, 15, 14, 3, 59}},
      {"1971:01:01 00:00:00", DateTime{1971, 1, 1, 0, 0, 0}},
      {"2020:02:29 23:59:59", DateTime{2020, 2, 29, 23, 59, 59}},
      {"2000:02:29 12:00:00", DateTime{2000, 2, 29, 12, 0, 0}},
      {"0000:00:00 00:00:00", std::nullopt},
      {"1970:01:01 00:00:00", std::nullopt},
      {"1970:12:31 23:59:59", std::nullopt},
      {"2021:02:29 10:00:00", std::nullopt},
      {"1900:02:29 10:00:00", std::nullopt},
      {"2019:04:31 10:00:00", std::nullopt},
      {"2019:13:01 10:00:00", std::nullopt},
      {"2019:06:15 24:00:00", std::nullopt},
      {"2019:06:15 14:60:00", std::nullopt},
      {"2019:06:15 14:03:60", std::nullopt},
      {"2019-06-15 14:03:59", std::nullopt},
      {"2019:06:15T14:03:59", std::nullopt},
      {"2019:6:15 14:03:59 ", std::nullopt},
      {"    :  :     :  :  ", std::nullopt},
  };
  for (bool bigEndian : {false, true})
    for (const Case& c : cases) {
      Exif e = fromTIFF(TIFFBuilder(bigEndian).orientation(3).taken(c.text).build());
      EXPECT_EQ(e.taken, c.want) << c.text;
      // A rejected time must not take the orientation down with it.
      EXPECT_EQ(e.orientation, 3);
    }
}

// Tag 36867 is DateTimeOriginal. The builder takes type and count separately from the text, so
// each check here can spoil one of them while the text itself stays good.
TEST(ExifTest, CaptureTimeEntryChecks) {
  const std::string good = "2019:06:15 14:03:59";
  const DateTime want{2019, 6, 15, 14, 3, 59};
  // Type 7 (undefined) and a count of 18 are ignored; a count of 19 without the NUL is enough.
  EXPECT_FALSE(fromTIFF(TIFFBuilder(false).exifText(36867, 7, 20, good).build()).taken);
  EXPECT_FALSE(fromTIFF(TIFFBuilder(false).exifText(36867, 2, 18, good).build()).taken);
  EXPECT_EQ(fromTIFF(TIFFBuilder(false).exifText(36867, 2, 19, good).build()).taken, want);
  // DateTime (0x0132) and DateTimeDigitized (0x9004) are not the capture time.
  EXPECT_FALSE(fromTIFF(TIFFBuilder(false).exifText(0x9004, 2, 20, good).build()).taken);

  // A later valid entry replaces an earlier one; a later invalid one leaves it.
  Exif e = fromTIFF(TIFFBuilder(true)
                        .taken("2001:01:01 01:01:01")
                        .taken(good)
                        .taken("1970:01:01 00:00:00")
                        .build());
  EXPECT_EQ(e.taken, want);

  // The text must lie wholly within the data.
  Bytes tiff = TIFFBuilder(false).taken(good).build();
  // The builder puts the text last, so trimming the end of the block shortens only the text.
  Bytes cut(tiff.begin(), tiff.end() - 2);  // drops the NUL and the last digit
  EXPECT_FALSE(fromTIFF(cut).taken);
  // The entry still claims 20 bytes, yet the 19 that are left hold the whole time.
  Bytes exact(tiff.begin(), tiff.end() - 1);  // only the NUL gone
  EXPECT_EQ(fromTIFF(exact).taken, want);
  // An offset this close to the top of 32 bits wraps when the length is added: 0xFFFFFFF0 + 20
  // becomes 4, which would seem to lie within the data.
  Bytes far = TIFFBuilder(false).exif(36867, 2, 20, 0xFFFFFFF0u).build();
  EXPECT_FALSE(fromTIFF(far).taken);
}

// The mark needs both the colour space 0xFFFF and the index R03. "R03x" counts five bytes with its
// NUL, one more than an entry holds inline, and is refused although it begins with R03.
TEST(ExifTest, AdobeRGBMark) {
  struct Case {
    std::string name;
    bool bigEndian;
    std::optional<uint16_t> colourSpace;
    std::string index;  // none when empty
    bool want;
  };
  const Case cases[] = {
      {"uncalibrated, R03", false, 0xFFFF, "R03", true},
      {"big endian", true, 0xFFFF, "R03", true},
      {"sRGB, R03", false, 1, "R03", false},
      {"uncalibrated, R98", true, 0xFFFF, "R98", false},
      {"uncalibrated, no index", false, 0xFFFF, "", false},
      {"R03 alone", false, std::nullopt, "R03", false},
      {"index of five bytes", false, 0xFFFF, "R03x", false},
  };
  for (const Case& c : cases) {
    TIFFBuilder b(c.bigEndian);
    b.orientation(6).taken("2019:06:15 14:03:59");
    if (c.colourSpace) b.exifShort(0xA001, *c.colourSpace);
    if (!c.index.empty()) b.interopIndex(c.index);
    Exif e = fromTIFF(b.build());
    EXPECT_EQ(e.adobeRGB, c.want) << c.name;
    EXPECT_EQ(e.orientation, 6) << c.name;
    EXPECT_TRUE(e.taken) << c.name;
  }
  // An interoperability pointer past the end.
  Exif far =
      fromTIFF(TIFFBuilder(false).exifShort(0xA001, 0xFFFF).exif(0xA005, 4, 1, 9000).build());
  EXPECT_FALSE(far.adobeRGB);
}

TEST(ExifTest, DirectoryLimits) {
  // Adds filler - 1 padding entries to one of the two directories, with the capture time as the
  // last Exif entry. The padding must not touch what is checked: i % 3 keeps the Exif tags to
  // 0x9000 to 0x9002, just short of 0x9003, the capture time.
  auto withEntries = [](int filler, bool inExif) {
    TIFFBuilder b(false);
    b.orientation(6);
    for (int i = 1; i < filler; ++i) {
      if (inExif)
        b.exif(0x9000 + uint16_t(i % 3), 7, 4, 0);
      else
        b.ifd0Short(0x0100, 1);
    }
    b.taken("2019:06:15 14:03:59");
    return fromTIFF(b.build());
  };
  // IFD0 of 500 entries is read; of 501 it is treated as absent, Exif pointer and all.
  Exif at500 = withEntries(499, false);  // orientation + 498 fillers + Exif pointer
  EXPECT_EQ(at500.orientation, 6);
  EXPECT_TRUE(at500.taken);
  Exif at501 = withEntries(500, false);
  EXPECT_EQ(at501.orientation, 1);
  EXPECT_FALSE(at501.taken);
  // The same limit for the Exif directory: orientation still comes from IFD0.
  EXPECT_TRUE(withEntries(500, true).taken);  // 499 fillers + DateTimeOriginal
  Exif exif501 = withEntries(501, true);
  EXPECT_EQ(exif501.orientation, 6);
  EXPECT_FALSE(exif501.taken);
}

TEST(ExifTest, BrokenStructures) {
  // 26 bytes in all: the 8-byte header, a 2-byte count, one 12-byte entry and the 4-byte offset of
  // the next directory.
  const Bytes twelve = TIFFBuilder(false).orientation(6).build();
  // Only the 8-byte header.
  Bytes header = {'I', 'I', 42, 0, 8, 0, 0, 0};
  EXPECT_EQ(fromTIFF(header).orientation, 1);
  EXPECT_EQ(fromTIFF(Bytes(header.begin(), header.begin() + 7)).orientation, 1);
  // Neither II nor MM.
  Bytes bad = twelve;
  bad[0] = bad[1] = 'X';
  EXPECT_EQ(fromTIFF(bad).orientation, 1);
  // An incomplete entry ends the directory.
  EXPECT_EQ(fromTIFF(Bytes(twelve.begin(), twelve.begin() + 8 + 2 + 11)).orientation, 1);
  // With the entry complete, the missing offset of the next directory does not matter.
  EXPECT_EQ(fromTIFF(Bytes(twelve.begin(), twelve.begin() + 8 + 2 + 12)).orientation, 6);
  // IFD0 offset past the end.
  Bytes far = twelve;
  // In little-endian order this turns the offset from 8 into 0x7F0000F0.
  far[4] = 0xF0, far[7] = 0x7F;
  EXPECT_EQ(fromTIFF(far).orientation, 1);

  // Exif pointer of 0, or past the end: orientation from IFD0, no time.
  for (uint32_t at : {0u, 5000u, 0xFFFFFFFFu}) {
    // No Exif entries are added, so the builder writes no pointer of its own and this one is the
    // only one.
    Exif e = fromTIFF(TIFFBuilder(true).orientation(8).ifd0(34665, 4, 1, at).build());
    EXPECT_EQ(e.orientation, 8);
    EXPECT_FALSE(e.taken);
  }
}

// Walks the ways in which the chain of JPEG segments can lead to the EXIF block or end before it.
// The first Exif segment with any content decides, even if it yields nothing; one with only the
// six-byte Exif header is passed over.
TEST(ExifTest, SegmentChain) {
  const Bytes six = exifSeg(TIFFBuilder(false).orientation(6));
  const Bytes xmp = fixtures::segment(0xE1, Bytes{'h', 't', 't', 'p', ':', '/', '/', 'n', 's'});
  const Bytes app0 =
      fixtures::segment(0xE0, Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0});
  const Bytes emptyExif = fixtures::exifSegment(Bytes{'I', 'I', 42, 0, 8, 0, 0, 0});
  const Bytes bareHeader = fixtures::segment(0xE1, Bytes{'E', 'x', 'i', 'f', 0, 0});

  struct Case {
    const char* name;
    Bytes data;
    int want;
  };
  Bytes afterScan = head({app0});
  afterScan.insert(afterScan.end(), six.begin(), six.end());
  Bytes cutInside = head({app0, six});
  // Drops the scan header and the last byte of the EXIF segment, so its stated length runs one
  // byte past the end.
  cutInside.resize(2 + app0.size() + six.size() - 1);
  Bytes shortLength = head({app0, six});
  // Two bytes of start-of-image, then the marker and the high length byte, put the low length byte
  // at 2 + 3. A length counts its own two bytes, so 1 is impossible.
  shortLength[2 + 3] = 1;  // APP0 length 1
  Bytes notMarker = head({app0, six});
  // Overwrites the 0xFF that opens the EXIF segment.
  notMarker[2 + app0.size()] = 0x00;

  const Case cases[] = {
      {"exif first", head({six}), 6},
      {"after JFIF", head({app0, six}), 6},
      {"XMP before", head({xmp, six}), 6},
      {"bare Exif header passed over", head({bareHeader, six}), 6},
      {"first exif yields nothing", head({emptyExif, six}), 1},
      {"no APP1", head({app0}), 1},
      {"after start of scan", afterScan, 1},
      {"segment cut by the end of data", cutInside, 1},
      {"length below 2", shortLength, 1},
      {"not a marker", notMarker, 1},
      {"not a JPEG", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 1},
      {"three bytes", Bytes{0xFF, 0xD8, 0xFF}, 1},
      {"empty", Bytes{}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(fromHead(c.data).orientation, c.want) << c.name;

  // End of image before any EXIF.
  Bytes eoi = {0xFF, 0xD8, 0xFF, 0xD9};
  eoi.insert(eoi.end(), six.begin(), six.end());
  EXPECT_EQ(fromHead(eoi).orientation, 1);
}

// The fields are padded with zeros and written as they are, with a Z after them; no time zone is
// applied.
TEST(ExifTest, TimeText) {
  EXPECT_EQ(formatDateTime({2024, 6, 15, 14, 3, 27}), "2024-06-15T14:03:27Z");
  EXPECT_EQ(formatDateTime({1971, 1, 1, 0, 0, 0}), "1971-01-01T00:00:00Z");
}

}  // namespace
}  // namespace bv
