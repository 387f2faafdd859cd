// Paths are UTF-8 text in the core; std::filesystem keeps them in the system's own form
// (UTF-16 on Windows), so every crossing goes through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace bv {

// On Windows also with backslashes, and in the "\\?\" form once an absolute path is too long
// for the classic limit of 260 characters (folders: 248).
inline std::filesystem::path utf8Path(std::string_view s) {
  std::filesystem::path p(std::u8string(s.begin(), s.end()));
#ifdef _WIN32
  p.make_preferred();
  const std::wstring& w = p.native();
  if (w.size() >= 248 && w.rfind(L"\\\\?\\", 0) != 0) {
    std::wstring n = p.lexically_normal().native();
    if (n.size() > 2 && n[1] == L':' && n[2] == L'\\') return std::filesystem::path(L"\\\\?\\" + n);
    if (n.rfind(L"\\\\", 0) == 0) return std::filesystem::path(L"\\\\?\\UNC\\" + n.substr(2));
  }
#endif
  return p;
}

inline std::string pathUTF8(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Both separators count on Windows.
inline bool isPathSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

}  // namespace bv
