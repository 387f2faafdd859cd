// The web rendition and the thumbnail of a photo, with its upright size and capture time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "photos/exif.h"
#include "photos/image.h"

namespace bv {

inline constexpr int kWebLongEdge = 2048;
inline constexpr int kThumbLongEdge = 800;
inline constexpr int kWebQuality = 88;
inline constexpr int kThumbQuality = 82;
inline constexpr size_t kExifHeadBytes = 262144;

// Larger images are refused before decoding: a few megabytes of PNG can declare billions of
// pixels. The largest camera sensors give about 151 megapixels.
inline constexpr int kMaxSide = 65535;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr int64_t kMaxPixels = 1'000'000;
#else
inline constexpr int64_t kMaxPixels = 160'000'000;
#endif

struct Prepared {
  std::vector<uint8_t> Thumb;  // complete JPEG files
  std::vector<uint8_t> Web;
  int Width = 0;  // of the original, as seen upright
  int Height = 0;
  std::optional<DateTime> TakenAt;
};

// The two renditions before encoding, in the stored orientation.
struct Renditions {
  Image web;
  Image thumb;
  int width = 0;  // decoded size
  int height = 0;
  Exif exif;
  // Both encoded already, when that was asked for and the photo is upright; else empty.
  std::vector<uint8_t> webJPEG, thumbJPEG;
};

// Decodes the file at path (the decoder chosen by its content) and reduces it; mime only
// decides whether EXIF is read. With encodeUpright, an upright photo's renditions are also
// encoded while the decoding runs.
Result<Renditions> makeRenditions(const std::string& path, const std::string& mime,
                                  bool encodeUpright = false);

Result<Prepared> Prepare(const std::string& path, const std::string& mime);

}  // namespace bv
