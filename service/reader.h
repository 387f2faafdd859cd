// Readable byte streams for request bodies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace bv {

// A readable stream; destroying it closes it.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf. A count of 0 without an error is the end of the stream;
  // a count above 0 may come together with an error.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Goes back to the start, when the stream can; an HTTP client resends a body with it.
  virtual bool rewind() { return false; }
};

// Gives a fresh stream positioned at the start of a body, or the reason it cannot.
using Opener = std::function<Result<std::unique_ptr<Reader>>()>;

// Reads bytes that the caller keeps alive while the reader is in use.
class BytesReader : public Reader {
 public:
  explicit BytesReader(std::string_view bytes) : bytes_(bytes) {}
  Result<size_t> Read(char* buf, size_t n) override;
  bool rewind() override {
    pos_ = 0;
    return true;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// Opens a file by its UTF-8 path for reading; the error names the file and the reason.
Result<std::unique_ptr<Reader>> openFile(const std::string& path);

// Passes reads through and tells fn the size of every read that returned data. It does not
// rewind: the counts already reported would be counted twice.
struct countingReader : Reader {
  countingReader(Reader& r, std::function<void(int64_t)> fn) : r(r), fn(std::move(fn)) {}
  Result<size_t> Read(char* buf, size_t n) override;

  Reader& r;
  std::function<void(int64_t)> fn;
};

}  // namespace bv
