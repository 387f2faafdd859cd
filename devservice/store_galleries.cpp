// The store's galleries and their sections.
#include "devservice/ids.h"
#include "devservice/store.h"

namespace bv::dev {
namespace {

// The order must match both readGalleries() and the fields of Gallery. The cover is the thumbnail
// of the photo with the lowest rowid, and COALESCE gives an empty string for a gallery without
// photos.
const char* const kGalleryColumns =
    "SELECT id, studio_id, title, event_date, status, slug, "
    "(SELECT COUNT(*) FROM photos p WHERE p.gallery_id = g.id), "
    "COALESCE((SELECT key_thumb FROM photos p WHERE p.gallery_id = g.id ORDER BY p.rowid LIMIT 1), "
    "'') "
    "FROM galleries g ";

}  // namespace

// Needs mu_ held by the caller and exactly one placeholder in where, as arg is bound even when
// empty. Both lookups use a unique column, so the list has at most one entry.
std::optional<Gallery> Store::galleryWhere(const char* where, const std::string& arg) {
  std::string sql = std::string(kGalleryColumns) + where;
  Statement st = db_->prepare(sql.c_str());
  st.bind(1, arg);
  auto list = readGalleries(st);
  if (list.empty()) return std::nullopt;
  return list.front();
}

std::vector<Gallery> Store::readGalleries(Statement& st) {
  std::vector<Gallery> out;
  while (st.next())
    out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5),
                   st.integer(6), st.text(7)});
  return out;
}

std::optional<Gallery> Store::createGallery(const std::string& studioID, const std::string& title,
                                            const std::string& eventDate,
                                            const std::string& baseSlug) {
  std::string id = newUUID();
  if (id.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  std::string slug = baseSlug;
  // Tries the plain slug, then numbers from 2 up: with "smith" and "smith-2" taken, the third
  // gallery gets "smith-3". Slugs are unique across all studios, not per studio. The lock is held
  // from this search to the insert, so no other call on this Store can claim the slug in between.
  for (int n = 2;; ++n) {
    Statement taken = db_->prepare("SELECT 1 FROM galleries WHERE slug = ?");
    taken.bind(1, slug);
    if (!taken.next()) break;
    if (!taken.ok()) return std::nullopt;
    slug = baseSlug + "-" + std::to_string(n);
  }
  Statement st = db_->prepare(
      "INSERT INTO galleries (id, studio_id, title, event_date, status, slug, created_at) "
      "VALUES (?, ?, ?, ?, 'draft', ?, ?)");
  st.bind(1, id).bind(2, studioID).bind(3, title).bind(4, eventDate).bind(5, slug);
  if (!st.bind(6, nowSeconds()).run()) return std::nullopt;
  // Built from the arguments instead of being read back, so the status here must stay the same as
  // the literal in the INSERT.
  return Gallery{id, studioID, title, eventDate, "draft", slug, 0, ""};
}

std::vector<Gallery> Store::galleries(const std::string& studioID) {
  std::lock_guard lock(mu_);
  // Newest first. The numbered ?1 appears twice but is one parameter, so one bind serves both the
  // "all studios" test and the comparison.
  std::string sql =
      std::string(kGalleryColumns) + "WHERE ?1 = '' OR studio_id = ?1 ORDER BY rowid DESC";
  Statement st = db_->prepare(sql.c_str());
  st.bind(1, studioID);
  return readGalleries(st);
}

std::optional<Gallery> Store::gallery(const std::string& id) {
  std::lock_guard lock(mu_);
  return galleryWhere("WHERE id = ?", id);
}

std::optional<Gallery> Store::galleryBySlug(const std::string& slug) {
  std::lock_guard lock(mu_);
  return galleryWhere("WHERE slug = ?", slug);
}

// Finds by nameKey and stores name only on creation, so the first spelling wins: "Ceremony" and
// then "CEREMONY", both with the key "ceremony", give the same id and the section stays
// "Ceremony".
std::optional<std::string> Store::ensureSection(const std::string& galleryID,
                                                const std::string& name,
                                                const std::string& nameKey) {
  // Made before the lookup and simply dropped if the section exists.
  std::string id = newUUID();
  if (id.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  Statement found = db_->prepare("SELECT id FROM sections WHERE gallery_id = ? AND name_key = ?");
  found.bind(1, galleryID).bind(2, nameKey);
  if (found.next()) return found.text(0);
  // No row is only believed when the statement is ok; otherwise a failed lookup would lead on to
  // an insert.
  if (!found.ok()) return std::nullopt;
  Statement st =
      db_->prepare("INSERT INTO sections (id, gallery_id, name, name_key) VALUES (?, ?, ?, ?)");
  if (!st.bind(1, id).bind(2, galleryID).bind(3, name).bind(4, nameKey).run()) return std::nullopt;
  return id;
}

std::vector<Section> Store::sections(const std::string& galleryID) {
  std::lock_guard lock(mu_);
  // An empty galleryID lists the sections of all galleries, in rowid order.
  Statement st = db_->prepare(
      "SELECT id, gallery_id, name FROM sections WHERE ?1 = '' OR gallery_id = ?1 ORDER BY rowid");
  st.bind(1, galleryID);
  std::vector<Section> out;
  while (st.next()) out.push_back({st.text(0), st.text(1), st.text(2)});
  return out;
}

std::optional<Section> Store::section(const std::string& id) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare("SELECT id, gallery_id, name FROM sections WHERE id = ?");
  st.bind(1, id);
  if (!st.next()) return std::nullopt;
  return Section{st.text(0), st.text(1), st.text(2)};
}

}  // namespace bv::dev
