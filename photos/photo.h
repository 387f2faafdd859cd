// A photo file found by a scan, and a file left out.
#pragma once

#include <cstdint>
#include <string>

namespace bv {

struct Photo {
  std::string Path;
  std::string Name;
  std::string Section;
  int64_t Size = 0;
  std::string Mime;
  std::string Ext;
};

struct Skip {
  std::string Name;
  std::string Reason;
  bool operator==(const Skip&) const = default;
};

}  // namespace bv
