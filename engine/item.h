// A photo of a job and how far its upload got.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "photos/photo.h"

namespace bv {

// other: a stored word this version does not know (or none); it is kept and stored again.
enum class ItemStatus { wait, busy, done, fail, skip, other };

struct Item : Photo {
  ItemStatus Status = ItemStatus::other;
  std::string Err;
  bool Lasting = false;          // a failure that another attempt cannot mend
  std::string OtherStatus;       // the stored word when Status is other
  std::atomic<int64_t> sent{0};  // bytes of the original sent in the current attempt
  // Loaded busy after an unclean stop: the gallery may hold the photo already. Not stored.
  bool unsure = false;

  Item() = default;
  // A scanned photo, waiting to be uploaded.
  explicit Item(const Photo& p) : Photo(p), Status(ItemStatus::wait) {}
  Item(const Item& o) { *this = o; }
  Item& operator=(const Item& o) {
    Photo::operator=(o);
    Status = o.Status, Err = o.Err, Lasting = o.Lasting, OtherStatus = o.OtherStatus;
    unsure = o.unsure;
    sent.store(o.sent.load());
    return *this;
  }
};

}  // namespace bv
