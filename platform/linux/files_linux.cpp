/*
 * Creates private folders and files, and opens files for reading, directly through POSIX calls.
 * Both kinds of write share writeSynced and differ only in the open flag that truncates or
 * appends; success means the data was synced. Replacing a file durably also takes syncFolder after
 * the rename, since a file's own sync does not cover its folder entry.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <filesystem>

#include "platform/files.h"

namespace bv {

void makePrivateDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path p(dir);
  if (std::filesystem::is_directory(p, ec)) return;
  // mkdir makes one level, so parents come first. For "/a/b/c" with only "/a" present, the
  // recursion stops at "/a", then makes "/a/b" and "/a/b/c". Folders already there keep their
  // permissions.
  if (p.has_parent_path() && p.parent_path() != p) makePrivateDirs(p.parent_path().string());
  ::mkdir(dir.c_str(), 0700);
}

namespace {

Error writeSynced(const std::string& path, std::string_view data, int flags) {
  // A symbolic link in its place is never followed to some other file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is built before close(), which may overwrite errno.
      Error err("write " + path + ": " + std::strerror(errno));
      ::close(fd);
      return err;
    }
    // write() may take less than it was given: with 10 bytes left and 4 taken, the next round
    // starts 4 further on with 6 to go.
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    Error err("sync " + path + ": " + std::strerror(errno));
    ::close(fd);
    return err;
  }
  if (::close(fd) != 0) return Error("close " + path + ": " + std::strerror(errno));
  return {};
}

}  // namespace

Error writePrivateFile(const std::string& path, std::string_view data) {
  return writeSynced(path, data, O_TRUNC);
}

Error appendPrivateFile(const std::string& path, std::string_view data) {
  return writeSynced(path, data, O_APPEND);
}

const Error errNotRegularFile("not a regular file");

Result<std::unique_ptr<std::streambuf>> openRegularFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  Error err;
  if (::fstat(fd, &st) != 0)
    err = Error("open " + path + ": " + std::strerror(errno));
  else if (!S_ISREG(st.st_mode))
    err = wrap(errNotRegularFile, "open " + path);
  // O_NONBLOCK matters only for the open. The current flags are read first so that clearing it
  // leaves the others as they are.
  int flags = err ? 0 : ::fcntl(fd, F_GETFL);
  if (!err && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
    err = Error("open " + path + ": " + std::strerror(errno));
  if (err) {
    ::close(fd);
    return err;
  }
  // The buffer owns the descriptor from here on.
  return std::unique_ptr<std::streambuf>(
      std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary));
}

Error syncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error("open " + dir + ": " + std::strerror(errno));
  int rc = ::fsync(fd);
  // Kept because close() may change errno before the message is made.
  int saved = errno;
  ::close(fd);
  if (rc != 0) return Error("sync " + dir + ": " + std::strerror(saved));
  return {};
}

}  // namespace bv
