/*
 * Picks where the page's files come from, the built-in assets or a folder on disk, and returns one
 * lookup function for either.
 */
#include "app/page_files.h"

#include <filesystem>
#include <fstream>

#include "app/embedded.h"
#include "base/path.h"
#include "shell/assets.h"

namespace bv {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> builtIn(const std::string& path) {
  if (!hasAsset(frontendAssets(), path)) return std::nullopt;
  return std::string(findAsset(frontendAssets(), path));
}

std::optional<std::string> fromFolder(const fs::path& dir, const std::string& path) {
  fs::path rel = utf8Path(path).lexically_normal();
  // Normalising moves any parent step that remains to the front, so checking the first part is
  // enough: "a/../b" becomes "b" and passes, "a/../../b" becomes "../b" and is refused.
  if (rel.empty() || rel.is_absolute() || *rel.begin() == utf8Path("..")) return std::nullopt;
  std::ifstream in(dir / rel, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

PageFiles pageFiles(const std::string& frontendDir) {
  if (frontendDir.empty()) return builtIn;
  return [dir = utf8Path(frontendDir)](const std::string& path) { return fromFolder(dir, path); };
}

}  // namespace bv
