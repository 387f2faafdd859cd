#include <windows.h>

#include "platform/files.h"
#include "platform/windows/wide.h"

namespace bv {

namespace {

bool makeDirs(std::wstring p) {
  while (p.size() > 1 && p.back() == L'\\') p.pop_back();
  if (CreateDirectoryW(p.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
  if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
  size_t cut = p.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut == 0 || !makeDirs(p.substr(0, cut))) return false;
  return CreateDirectoryW(p.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

// The user's profile folders are private already; new folders inherit that.
void makePrivateDirs(const std::string& dir) { makeDirs(widePath(dir)); }

Error writePrivateFile(const std::string& path, std::string_view data) {
  HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left), wrote = 0;
    if (!WriteFile(h, p, chunk, &wrote, nullptr)) {
      Error err = lastError("write " + path);
      CloseHandle(h);
      return err;
    }
    p += wrote;
    left -= wrote;
  }
  if (!CloseHandle(h)) return lastError("close " + path);
  return {};
}

}  // namespace bv
