/*
 * Converts the service's records to and from JSON, with one toJSON and fromJSON pair per type, so
 * a key renamed in one half must be renamed in the other. Each fromJSON checks the shape first,
 * then reads field by field through readField, or through readOptional where absence must stay
 * distinct from zero or an empty text. The results are folded into one flag: a wrong type makes
 * the call return false, yet the other fields are still read, so a failed call can leave a partly
 * filled record.
 */
#include "service/records.h"

namespace bv {
namespace {

// A missing key or a null leaves out untouched rather than clearing it, so reading into a reused
// record keeps the earlier value.
bool readOptional(const Json& obj, const char* key, std::optional<std::string>& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return true;
  // Read into a local first, so that a value of the wrong type does not leave out holding an empty
  // string.
  std::string s;
  if (!readField(obj, key, s)) return false;
  out = std::move(s);
  return true;
}

// Chosen by the type of out. A present 0 gives an optional that holds 0, not none.
bool readOptional(const Json& obj, const char* key, std::optional<int64_t>& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return true;
  int64_t n = 0;
  if (!readField(obj, key, n)) return false;
  out = n;
  return true;
}

template <class T>
Json orNull(const std::optional<T>& v) {
  // Both arms are made Json, since a bare nullptr would otherwise have to convert to T.
  return v ? Json(*v) : Json(nullptr);
}

// A record must be an object; a null is an empty one.
bool recordShape(const Json& j) { return j.is_object() || j.is_null(); }

}  // namespace

Json toJSON(const Me& m) {
  return Json{{"studio_id", m.StudioID},
              {"studio_name", m.StudioName},
              {"studio_slug", m.StudioSlug},
              {"storage_used_bytes", m.Used},
              {"storage_limit_bytes", m.Limit}};
}

bool fromJSON(const Json& j, Me& m) {
  if (!recordShape(j)) return false;
  bool ok = readField(j, "studio_id", m.StudioID);
  // The read stands left of && so that it runs even after a failure; with ok first, the short
  // circuit would skip it.
  ok = readField(j, "studio_name", m.StudioName) && ok;
  ok = readField(j, "studio_slug", m.StudioSlug) && ok;
  ok = readField(j, "storage_used_bytes", m.Used) && ok;
  ok = readField(j, "storage_limit_bytes", m.Limit) && ok;
  return ok;
}

Json toJSON(const Gallery& g) {
  Json j{{"id", g.ID},
         {"title", g.Title},
         {"event_date", g.EventDate},
         {"status", g.Status},
         {"photo_count", g.PhotoCount},
         {"cover_url", g.CoverURL}};
  // A fresh Gallery read from the shorter form still ends with an empty Slug, because a missing
  // key changes nothing.
  if (!g.Slug.empty()) j["slug"] = g.Slug;
  return j;
}

bool fromJSON(const Json& j, Gallery& g) {
  if (!recordShape(j)) return false;
  bool ok = readField(j, "id", g.ID);
  ok = readField(j, "title", g.Title) && ok;
  ok = readField(j, "event_date", g.EventDate) && ok;
  ok = readField(j, "status", g.Status) && ok;
  ok = readField(j, "photo_count", g.PhotoCount) && ok;
  ok = readField(j, "cover_url", g.CoverURL) && ok;
  ok = readField(j, "slug", g.Slug) && ok;
  return ok;
}

Json toJSON(const ExistingPhoto& p) {
  return Json{
      {"filename", p.Filename}, {"set_id", orNull(p.SetID)}, {"orig_size_bytes", orNull(p.Size)}};
}

bool fromJSON(const Json& j, ExistingPhoto& p) {
  if (!recordShape(j)) return false;
  bool ok = readField(j, "filename", p.Filename);
  ok = readOptional(j, "set_id", p.SetID) && ok;
  ok = readOptional(j, "orig_size_bytes", p.Size) && ok;
  return ok;
}

Json toJSON(const PhotoRow& r) {
  return Json{{"id", r.ID},
              {"gallery_id", r.GalleryID},
              {"set_id", r.SetID},
              {"filename", r.Filename},
              {"mime", r.Mime},
              {"width", r.Width},
              {"height", r.Height},
              {"taken_at", orNull(r.TakenAt)},
              {"key_orig", r.KeyOrig},
              {"key_web", r.KeyWeb},
              {"key_thumb", r.KeyThumb}};
}

bool fromJSON(const Json& j, PhotoRow& r) {
  if (!recordShape(j)) return false;
  bool ok = readField(j, "id", r.ID);
  ok = readField(j, "gallery_id", r.GalleryID) && ok;
  ok = readField(j, "set_id", r.SetID) && ok;
  ok = readField(j, "filename", r.Filename) && ok;
  ok = readField(j, "mime", r.Mime) && ok;
  ok = readField(j, "width", r.Width) && ok;
  ok = readField(j, "height", r.Height) && ok;
  ok = readOptional(j, "taken_at", r.TakenAt) && ok;
  ok = readField(j, "key_orig", r.KeyOrig) && ok;
  ok = readField(j, "key_web", r.KeyWeb) && ok;
  ok = readField(j, "key_thumb", r.KeyThumb) && ok;
  return ok;
}

}  // namespace bv
