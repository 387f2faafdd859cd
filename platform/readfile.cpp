/*
 * Reads the start of a regular file through a stream buffer and tells whether more follows.
 */
#include "platform/readfile.h"

#include <algorithm>
#include <filesystem>

#include "base/path.h"
#include "platform/files.h"

namespace bv {

Result<FileStart> readFileStart(const std::string& path, size_t max) {
  Result<std::unique_ptr<std::streambuf>> in = openRegularFile(path);
  // This error covers folders too, so the path is looked at again to word the message; a failed
  // look reads as not a folder.
  if (is(in.err, errNotRegularFile)) {
    std::error_code ec;
    bool folder = std::filesystem::is_directory(utf8Path(path), ec);
    return Error(path + (folder ? ": is a folder" : ": not a regular file"));
  }
  if (in.err) return in.err;
  FileStart out;
  out.bytes.resize(max + 1);
  std::streamsize got = in.value->sgetn(out.bytes.data(), std::streamsize(out.bytes.size()));
  size_t n = got > 0 ? size_t(got) : 0;
  out.more = n > max;
  out.bytes.resize(std::min(n, max));
  return out;
}

}  // namespace bv
