// Files built into the program, served to the page by the shells.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace bv {

struct Asset {
  std::string_view path;  // relative, with '/' separators: "index.html", "fonts/x.woff2"
  std::string_view data;
};

// The asset's bytes; empty when there is none at path.
std::string_view findAsset(std::span<const Asset> assets, std::string_view path);
// Whether there is an asset at path.
bool hasAsset(std::span<const Asset> assets, std::string_view path);

// The media type for a file name's extension ("application/octet-stream" when unknown).
const char* mediaType(std::string_view path);

}  // namespace bv
