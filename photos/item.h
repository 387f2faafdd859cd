// A photo file to upload, and a file left out.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace bv {

struct Item {
  std::string Path;
  std::string Name;
  std::string Section;
  int64_t Size = 0;
  std::string Mime;
  std::string Ext;
  std::string Status;
  std::string Err;
  std::atomic<int64_t> sent{0};  // bytes of the original sent in the current attempt

  Item() = default;
  Item(const Item& o) { *this = o; }
  Item& operator=(const Item& o) {
    Path = o.Path, Name = o.Name, Section = o.Section, Size = o.Size;
    Mime = o.Mime, Ext = o.Ext, Status = o.Status, Err = o.Err;
    sent.store(o.sent.load());
    return *this;
  }
};

struct Skip {
  std::string Name;
  std::string Reason;
  bool operator==(const Skip&) const = default;
};

}  // namespace bv
