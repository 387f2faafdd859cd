/*
 * Reads a photo through an istream over a buffer that file_ owns; a read that hits the end leaves
 * the stream failed, so later reads return 0 until rewind clears it.
 */
#include "photos/codecs/input.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/files.h"

namespace bv {
namespace {

Error systemError(const char* op, const std::string& path) {
  int code = errno;
  std::string why = code ? std::generic_category().message(code) : "input/output error";
  return Error(std::string(op) + " " + path + ": " + why);
}

}  // namespace

Error PhotoFile::open(const std::string& path) {
  path_ = path;
  Result<std::unique_ptr<std::streambuf>> f = openRegularFile(path);
  if (f.err) return f.err;
  file_ = std::move(f.value);
  in_.rdbuf(file_.get());
  in_.clear();
  return {};
}

size_t PhotoFile::read(void* buf, size_t n) {
  if (!in_.good()) return 0;
  in_.read(static_cast<char*>(buf), std::streamsize(n));
  return size_t(in_.gcount());
}

Error PhotoFile::rewind() {
  in_.clear();
  // A failed seek may not set errno; zeroing it first keeps a stale code out of the message, and
  // systemError then falls back to "input/output error".
  errno = 0;
  if (!in_.seekg(0)) return systemError("seek", path_);
  return {};
}

std::vector<uint8_t> PhotoFile::readRest() {
  std::vector<uint8_t> data;
  std::streampos here = in_.tellg();
  if (in_.seekg(0, std::ios::end)) {
    std::streamoff left = in_.tellg() - here;
    in_.seekg(here);
    if (left > 0) data.reserve(size_t(left));
  }
  // The measured size is only a hint for reserve; without this, a failed seek would make the first
  // read return 0.
  in_.clear();
  uint8_t chunk[65536];
  for (size_t n; (n = read(chunk, sizeof chunk)) > 0;) data.insert(data.end(), chunk, chunk + n);
  return data;
}

}  // namespace bv
