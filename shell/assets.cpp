/*
 * Looks up built-in files by a linear scan for the exact path and picks media types by a name's
 * ending.
 */
#include "shell/assets.h"

namespace bv {

namespace {

const Asset* find(std::span<const Asset> assets, std::string_view path) {
  for (const auto& a : assets)
    if (a.path == path) return &a;
  return nullptr;
}

}  // namespace

std::string_view findAsset(std::span<const Asset> assets, std::string_view path) {
  const Asset* a = find(assets, path);
  return a ? a->data : std::string_view();
}

// Tells an empty file from an absent one, which findAsset's empty view cannot.
bool hasAsset(std::span<const Asset> assets, std::string_view path) {
  return find(assets, path) != nullptr;
}

const char* mediaType(std::string_view path) {
  struct Kind {
    std::string_view ext;
    const char* type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // Case counts: "app.min.js" is a script, but "LOGO.PNG" falls through to the default. ".js" does
  // not catch "data.json", since the whole ending must match.
  for (const auto& k : kinds)
    if (path.ends_with(k.ext)) return k.type;
  return "application/octet-stream";
}

}  // namespace bv
