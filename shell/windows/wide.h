// UTF-8 inside the program, UTF-16 at the Win32 calls.
#pragma once

#include <windows.h>

#include <string>

namespace bv {

inline std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  // The first call only counts: the two bytes of "é" give n = 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

inline std::string narrow(const wchar_t* w) {
  if (!w || !*w) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  // With length -1 the count includes the terminator: L"ab" gives n = 3 and a string of 2.
  std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace bv
