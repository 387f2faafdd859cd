/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into readable errors. Each
 * conversion runs twice, first to measure and then to fill a string of exactly that size.
 */
#include "platform/windows/wide.h"

#include <windows.h>

#include "base/path.h"

namespace bv {

std::wstring wide(std::string_view utf8) {
  // Empty text returns early because the system call treats a length of 0 as an error.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring widePath(std::string_view utf8) { return utf8Path(utf8).native(); }

// Code 5 on an English system, with "open x" in front, becomes "open x: Access is denied (5)": the
// loop strips the full stop and line break that system messages end with.
Error winError(const std::string& what, unsigned long code) {
  wchar_t* text = nullptr;
  // The system allocates the text, hence the LocalFree below. No arguments are passed, so
  // placeholders such as %1 must be left as they are.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string msg = n ? narrow(std::wstring_view(text, n)) : "system error";
  if (text) LocalFree(text);
  while (!msg.empty() &&
         (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.'))
    msg.pop_back();
  return Error(what + ": " + msg + " (" + std::to_string(code) + ")");
}

// Must come right after the failed call, before another one changes the thread's last error.
Error lastError(const std::string& what) { return winError(what, GetLastError()); }

}  // namespace bv
