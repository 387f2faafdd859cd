// The page's files for a desktop window: the built-in copy, or a folder's (development).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace bv {

// By path relative to the page's root ("index.html"); none for an unknown path or one that
// leaves the folder.
using PageFiles = std::function<std::optional<std::string>(const std::string& path)>;
PageFiles pageFiles(const std::string& frontendDir);

}  // namespace bv
