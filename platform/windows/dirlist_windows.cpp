/*
 * Lists one folder, without its subfolders, as entries sorted by name. The search handle is closed
 * by its owner on each way out, and links are opened one by one to learn the size of what they
 * point to.
 */
#include <windows.h>

#include <algorithm>

#include "platform/dirlist.h"
#include "platform/windows/wide.h"

namespace bv {
namespace {

struct Find {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Find() {
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  }
};

// Joins the two 32-bit halves of a size: high 1 and low 5 give 4294967301.
int64_t sizeOf(DWORD high, DWORD low) { return static_cast<int64_t>((uint64_t(high) << 32) | low); }

// The size of the file a link points to, or -1 when it points to no file.
int64_t targetSize(const std::wstring& path) {
  // Access 0 is enough to ask for attributes, and the open follows the link. Backup semantics lets
  // a folder open as well, so that the attribute test below can turn it into -1.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info{};
  bool file =
      GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  return file ? sizeOf(info.nFileSizeHigh, info.nFileSizeLow) : -1;
}

}  // namespace

bool listDir(const std::string& dir, std::vector<DirEntry>& out) {
  out.clear();
  std::wstring base = widePath(dir);
  if (!base.empty() && base.back() != L'\\') base += L'\\';
  WIN32_FIND_DATAW fd;
  Find find;
  find.h = FindFirstFileExW((base + L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                            nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // A folder with no entries at all, such as an empty drive root, reports "file not found" and
  // counts as an empty list; other errors give false.
  if (find.h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    std::wstring_view name(fd.cFileName);
    if (name == L"." || name == L"..") continue;
    DirEntry entry{narrow(name)};
    DWORD attr = fd.dwFileAttributes;
    // Tested before the folder bit, because a link to a folder carries both.
    if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {
      entry.kind = DirEntry::Link;
      int64_t target = targetSize(base + fd.cFileName);
      entry.size = target >= 0 ? target : 0;
    } else if (attr & FILE_ATTRIBUTE_DIRECTORY) {
      entry.kind = DirEntry::Folder;
    } else {
      entry.kind = DirEntry::File;
      entry.size = sizeOf(fd.nFileSizeHigh, fd.nFileSizeLow);
    }
    out.push_back(std::move(entry));
  } while (FindNextFileW(find.h, &fd));
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

}  // namespace bv
