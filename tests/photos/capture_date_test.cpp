// The shoot's date from its photos' capture times.
#include "photos/capture_date.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/photos/fixtures.h"

namespace bv {
namespace {

using fixtures::Bytes;

// A small JPEG taken at `taken` ("YYYY:MM:DD HH:MM:SS"), or without EXIF when empty.
Bytes photoTaken(const std::string& taken, uint32_t seed) {
  Bytes jpeg = fixtures::makeJPEG(fixtures::noiseImage(16, 12, seed));
  if (taken.empty()) return jpeg;
  return fixtures::withSegments(
      jpeg, {fixtures::exifSegment(fixtures::TIFFBuilder(false).taken(taken).build())});
}

// The third case shows the limit at work: with most = 2 only the 20th and the 21st are counted, a
// tie that goes to the earlier day, whereas all three photos would give the 21st.
TEST(CaptureDate, TheMostCommonDayOfTheFirstPhotos) {
  struct Case {
    const char* name;
    std::vector<std::string> taken;  // in scan order
    size_t most;
    std::string want;
  } cases[] = {
      {"two days, the later one more common",
       {"2026:06:20 23:10:00", "2026:06:21 00:20:00", "2026:06:21 01:00:00", ""},
       50,
       "2026-06-21"},
      {"as common: the earlier day",
       {"2026:06:21 10:00:00", "2026:06:20 10:00:00"},
       50,
       "2026-06-20"},
      {"only the first photos count",
       {"2026:06:20 10:00:00", "2026:06:21 10:00:00", "2026:06:21 11:00:00"},
       2,
       "2026-06-20"},
      {"no capture times", {"", ""}, 50, ""},
  };
  for (const Case& c : cases) {
    fixtures::TempDir dir;
    std::vector<std::string> paths;
    // The index goes into the name to keep the files in the order of the table, and serves as the
    // noise seed so that no two photos of a case have the same pixels.
    for (size_t i = 0; i < c.taken.size(); ++i)
      paths.push_back(dir.file("IMG_" + std::to_string(i) + ".jpg", photoTaken(c.taken[i], i)));
    Scan scan = ScanPaths(paths);
    // Checked first, since a photo left out of the scan would shift which ones count as the first.
    ASSERT_EQ(scan.Items.size(), c.taken.size()) << c.name;
    EXPECT_EQ(commonCaptureDate(scan, c.most), c.want) << c.name;
  }
}

}  // namespace
}  // namespace bv
