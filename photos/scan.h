// Turns dropped paths into photos, sections and left-out files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "photos/photo.h"

namespace bv {

struct Scan {
  std::vector<std::shared_ptr<Photo>> Items;
  std::optional<std::vector<std::string>> Order;  // none when the scan produced no section
  std::optional<std::vector<Skip>> Skipped;       // none when nothing was left out
  int64_t Bytes = 0;
  std::string Suggested;
  std::vector<std::string> Missing;  // dropped paths that do not exist
};

inline constexpr int64_t kMaxPhotoBytes = 25LL * 1024 * 1024;

// Never fails: unusable input gives a Scan without items.
Scan ScanPaths(const std::vector<std::string>& paths);

struct MimeType {
  std::string mime, ext;
  bool ok = false;
};
MimeType mimeFor(std::string_view name);

// Natural order of file names: case-insensitive, digit runs compared as numbers.
bool natLess(std::string_view a, std::string_view b);

}  // namespace bv
