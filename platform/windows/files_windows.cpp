/*
 * Creates folders, writes files through to the disk and opens regular files for reading. Both
 * writers share one routine and differ only in the access and the way of opening they pass to it.
 * Reading hands back a stream buffer that owns the open file.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <ext/stdio_filebuf.h>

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
  // "Already exists" is accepted here too, since another thread or process may have made the
  // folder in between.
  return CreateDirectoryW(p.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

// The user's profile folders are private already; new folders inherit that.
void makePrivateDirs(const std::string& dir) { makeDirs(widePath(dir)); }

namespace {

// Share mode 0 keeps others from opening the file until it is closed. Success means that the data
// was written, flushed and the handle closed without an error.
Error writeSynced(const std::string& path, std::string_view data, DWORD access, DWORD how) {
  HANDLE h =
      CreateFileW(widePath(path).c_str(), access, 0, nullptr, how, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count, so data goes out in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three writes.
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left), wrote = 0;
    if (!WriteFile(h, p, chunk, &wrote, nullptr)) {
      // The error is taken before CloseHandle, which could replace the thread's last error code.
      Error err = lastError("write " + path);
      CloseHandle(h);
      return err;
    }
    p += wrote;
    left -= wrote;
  }
  if (!FlushFileBuffers(h)) {
    Error err = lastError("sync " + path);
    CloseHandle(h);
    return err;
  }
  if (!CloseHandle(h)) return lastError("close " + path);
  return {};
}

}  // namespace

Error writePrivateFile(const std::string& path, std::string_view data) {
  // CREATE_ALWAYS empties a file that exists already.
  return writeSynced(path, data, GENERIC_WRITE, CREATE_ALWAYS);
}

Error appendPrivateFile(const std::string& path, std::string_view data) {
  // With append access alone, the system puts each write at the end of the file, wherever the file
  // pointer is.
  return writeSynced(path, data, FILE_APPEND_DATA, OPEN_ALWAYS);
}

const Error errNotRegularFile("not a regular file");

Result<std::unique_ptr<std::streambuf>> openRegularFile(const std::string& path) {
  // Folders open too (backup semantics), so that they are told apart from missing files.
  HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return wrap(errNotRegularFile, "open " + path);
  }
  // On success the descriptor takes over the handle, which must then not be closed separately; on
  // failure the handle is still ours to close.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return Error("open " + path + ": no descriptor left");
  }
  // The buffer owns the descriptor, and through it the handle, from here on.
  return std::unique_ptr<std::streambuf>(
      std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary));
}

// NTFS journals its folder entries, and Windows offers no sync of a folder.
Error syncFolder(const std::string&) { return {}; }

}  // namespace bv
