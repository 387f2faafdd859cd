/*
 * Supplies request bodies from memory or from a file, and reports progress by wrapping another
 * reader. Only the in-memory reader can rewind; a file must be opened again.
 */
#include "service/reader.h"

#include <cerrno>
#include <cstring>
#include <istream>
#include <system_error>

#include "platform/files.h"

namespace bv {
namespace {

class FileReader : public Reader {
 public:
  FileReader(std::unique_ptr<std::streambuf> file, std::string name)
      : file_(std::move(file)), in_(file_.get()), name_(std::move(name)) {}

  Result<size_t> Read(char* buf, size_t n) override {
    in_.read(buf, std::streamsize(n));
    // Running into the end also sets the stream's fail bit, so only bad() counts as an error; the
    // short count is returned and the next read gives 0.
    Result<size_t> r(size_t(in_.gcount()));
    if (in_.bad()) r.err = Error("read " + name_ + ": input/output error");
    return r;
  }

 private:
  std::unique_ptr<std::streambuf> file_;
  // Declared after file_, so it is built on a live buffer and destroyed before it.
  std::istream in_;
  std::string name_;
};

}  // namespace

Result<size_t> BytesReader::Read(char* buf, size_t n) {
  // Ten bytes read four at a time give 4, 4, 2, then 0 for the end.
  size_t k = std::min(n, bytes_.size() - pos_);
  std::memcpy(buf, bytes_.data() + pos_, k);
  pos_ += k;
  return k;
}

Result<std::unique_ptr<Reader>> openFile(const std::string& path) {
  Result<std::unique_ptr<std::streambuf>> f = openRegularFile(path);
  if (f.err) return f.err;
  return std::unique_ptr<Reader>(std::make_unique<FileReader>(std::move(f.value), path));
}

Result<size_t> countingReader::Read(char* buf, size_t n) {
  Result<size_t> got = r.Read(buf, n);
  if (got.value > 0 && fn) fn(int64_t(got.value));
  return got;
}

}  // namespace bv
