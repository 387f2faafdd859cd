#include "service/reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace bv {
namespace {

class FileReader : public Reader {
 public:
  FileReader(std::ifstream in, std::string name) : in_(std::move(in)), name_(std::move(name)) {}

  Result<size_t> Read(char* buf, size_t n) override {
    in_.read(buf, std::streamsize(n));
    Result<size_t> r(size_t(in_.gcount()));
    if (in_.bad()) r.err = Error("read " + name_ + ": input/output error");
    return r;
  }

 private:
  std::ifstream in_;
  std::string name_;
};

}  // namespace

Result<size_t> BytesReader::Read(char* buf, size_t n) {
  size_t k = std::min(n, bytes_.size() - pos_);
  std::memcpy(buf, bytes_.data() + pos_, k);
  pos_ += k;
  return k;
}

Result<std::unique_ptr<Reader>> openFile(const std::filesystem::path& path) {
  std::string name = path.string();
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return Error("open " + name + ": is a directory");
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    int e = errno;
    return Error("open " + name + ": " + (e ? std::generic_category().message(e) : "cannot open"));
  }
  return std::unique_ptr<Reader>(std::make_unique<FileReader>(std::move(in), std::move(name)));
}

Result<size_t> countingReader::Read(char* buf, size_t n) {
  Result<size_t> got = r.Read(buf, n);
  if (got.value > 0 && fn) fn(int64_t(got.value));
  return got;
}

}  // namespace bv
