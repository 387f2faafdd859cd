/*
 * Appends indented JSON to one string as calls arrive, with a stack of open containers giving the
 * indent depth and telling whether a comma is due. Inside an object each value needs a key call
 * first. Opens and closes must pair up, because close and key use the top of the stack directly.
 */
#include "base/json_writer.h"

#include "base/json.h"

namespace bv {

void JSONWriter::newline(size_t depth) {
  out_ += '\n';
  out_.append(depth, ' ');
}

void JSONWriter::beforeValue() {
  // A key has already counted the member and written its comma, so the value stays on the key's
  // line.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (l.members++ > 0) out_ += ',';
  newline(stack_.size());
}

void JSONWriter::open(char c, bool object) {
  beforeValue();
  out_ += c;
  stack_.push_back(Level{object});
}

void JSONWriter::close(char c) {
  // An empty container closes on the same line, as {} or [].
  bool empty = stack_.back().members == 0;
  stack_.pop_back();
  if (!empty) newline(stack_.size());
  out_ += c;
}

void JSONWriter::key(std::string_view k) {
  Level& l = stack_.back();
  if (l.members++ > 0) out_ += ',';
  newline(stack_.size());
  string(k);
  out_ += ": ";
  afterKey_ = true;
}

void JSONWriter::value(std::string_view s) {
  beforeValue();
  string(s);
}

void JSONWriter::value(int64_t n) {
  beforeValue();
  out_ += std::to_string(n);
}

void JSONWriter::value(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void JSONWriter::null() {
  beforeValue();
  out_ += "null";
}

void JSONWriter::string(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      // Anything but plain ASCII goes through the library, so escapes and replacements match.
      out_ += encodeJSONCompact(Json(std::string(s)));
      return;
    }
  }
  out_ += '"';
  out_ += s;
  out_ += '"';
}

}  // namespace bv
