// Records exchanged with the gallery service, and their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace bv {

// The signed-in studio's account.
struct Me {
  std::string StudioID;
  std::string StudioName;
  std::string StudioSlug;
  int64_t Used = 0;   // storage used, bytes
  int64_t Limit = 0;  // storage allowed, bytes
};

struct Gallery {
  std::string ID;
  std::string Title;
  std::string EventDate;
  std::string Status;  // "draft" while unpublished
  int64_t PhotoCount = 0;
  std::string CoverURL;
  std::string Slug;  // left out of the JSON form when empty
};

// A photo that a gallery already holds.
struct ExistingPhoto {
  std::string Filename;
  std::optional<std::string> SetID;  // none: the photo has no section
  std::optional<int64_t> Size;       // none: size unknown
};

// The registration of one uploaded photo.
struct PhotoRow {
  std::string ID;
  std::string GalleryID;
  std::string SetID;
  std::string Filename;
  std::string Mime;
  int64_t Width = 0;
  int64_t Height = 0;
  std::optional<std::string> TakenAt;  // null in JSON when absent
  std::string KeyOrig;
  std::string KeyWeb;
  std::string KeyThumb;
};

// JSON forms. fromJSON takes a null as an empty record, ignores unknown keys, keeps a field as
// it was for a missing key or a null, and fails for a value of the wrong type.
Json toJSON(const Me& m);
bool fromJSON(const Json& j, Me& m);
Json toJSON(const Gallery& g);
bool fromJSON(const Json& j, Gallery& g);
Json toJSON(const ExistingPhoto& p);
bool fromJSON(const Json& j, ExistingPhoto& p);
Json toJSON(const PhotoRow& r);
bool fromJSON(const Json& j, PhotoRow& r);

// A list of records under key: missing or null leaves it empty.
template <class T>
bool readList(const Json& obj, const char* key, std::vector<T>& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_array()) return false;
  bool ok = true;
  for (const Json& e : *v) {
    T item;
    ok = fromJSON(e, item) && ok;
    out.push_back(std::move(item));
  }
  return ok;
}

}  // namespace bv
