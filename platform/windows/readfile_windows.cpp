/*
 * Reads at most max bytes from the start of a regular file and tells whether more follow. The kind
 * of file is checked before it is opened.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/readfile.h"

namespace bv {

// Windows has no FIFOs at ordinary paths; devices (CON, NUL) and folders are not regular files.
Result<FileStart> readFileStart(const std::string& path, size_t max) {
  // Going through char8_t makes the path read as UTF-8 instead of the system's code page.
  std::filesystem::path p(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  if (ec) return Error("open " + path + ": " + ec.message());
  if (std::filesystem::is_directory(st)) return Error(path + ": is a folder");
  if (!std::filesystem::is_regular_file(st)) return Error(path + ": not a regular file");
  std::ifstream in(p, std::ios::binary);
  if (!in) return Error("open " + path + ": cannot open");
  FileStart out;
  // The one extra byte shows whether the file goes on: with max 10, a 25-byte file yields 11
  // bytes, so more is set and 10 are kept.
  out.bytes.resize(max + 1);
  in.read(out.bytes.data(), static_cast<std::streamsize>(out.bytes.size()));
  if (in.bad()) return Error("read " + path + ": cannot read");
  size_t got = static_cast<size_t>(in.gcount());
  out.more = got > max;
  out.bytes.resize(std::min(got, max));
  return out;
}

}  // namespace bv
