// A photo of a job and how far its upload got.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "photos/photo.h"

namespace bv {

struct Item : Photo {
  std::string Status;
  std::string Err;
  std::atomic<int64_t> sent{0};  // bytes of the original sent in the current attempt

  Item() = default;
  // A scanned photo, waiting to be uploaded.
  explicit Item(const Photo& p) : Photo(p), Status("wait") {}
  Item(const Item& o) { *this = o; }
  Item& operator=(const Item& o) {
    Photo::operator=(o);
    Status = o.Status, Err = o.Err;
    sent.store(o.sent.load());
    return *this;
  }
};

}  // namespace bv
