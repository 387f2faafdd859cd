// Writes the text form of the local files straight from values, for large documents where
// building a tree first costs too much. The output equals encodeJSON of the same tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

class JSONWriter {
 public:
  void beginObject() { open('{', true); }
  void endObject() { close('}'); }
  void beginArray() { open('[', false); }
  void endArray() { close(']'); }
  // Inside an object: the member's key; its value follows.
  void key(std::string_view k);
  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(int64_t n);
  void value(bool b);
  void null();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool object;
    int members = 0;
  };
  void open(char c, bool object);
  void close(char c);
  void beforeValue();
  void newline(size_t depth);
  void string(std::string_view s);

  std::string out_;
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

}  // namespace bv
