// One pass over a folder's entries with their metadata.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

// The characters that separate the folders of a path. On Linux a "\" is an ordinary
// character of a name.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "/\\";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

struct DirEntry {
  enum Kind { File, Folder, Link, Other };
  std::string name;
  Kind kind = Other;
  // For a file, its size; for a link, the size of the file it points to, or the link's own
  // size when it points to no file.
  int64_t size = 0;
};

// The entries of dir without "." and "..", in byte order of their names; false when the
// folder cannot be listed. Entries whose metadata cannot be read are left out.
bool listDir(const std::string& dir, std::vector<DirEntry>& out);

}  // namespace bv
