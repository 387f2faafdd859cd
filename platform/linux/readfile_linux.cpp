/*
 * Reads the start of a regular file and tells whether more follows. The path is opened without
 * blocking, the type is checked on the open descriptor, and only then is it read, so the check and
 * the read concern the same file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/readfile.h"

namespace bv {
namespace {

Error failure(const std::string& path, int code) {
  return Error("open " + path + ": " + std::generic_category().message(code));
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<FileStart> readFileStart(const std::string& path, size_t max) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting for one.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (f.fd < 0) return failure(path, errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return failure(path, errno);
  if (S_ISDIR(st.st_mode)) return Error(path + ": is a folder");
  if (!S_ISREG(st.st_mode)) return Error(path + ": not a regular file");
  FileStart out;
  // One byte beyond max is asked for: with max 4, a 5-byte file gives got 5, so more is true and
  // bytes is cut to 4.
  out.bytes.resize(max + 1);
  size_t got = 0;
  while (got < out.bytes.size()) {
    ssize_t n = ::read(f.fd, out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error("read " + path + ": " + std::generic_category().message(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.more = got > max;
  out.bytes.resize(std::min(got, max));
  return out;
}

}  // namespace bv
