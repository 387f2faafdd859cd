// The store's uploads, their one-time links and the photos made of them.
#include "devservice/store.h"

namespace bv::dev {
namespace {

// The LEFT JOIN keeps a photo whose original has no uploads row; its size is then NULL and
// origSize stays empty. Both tables have a mime column, so the p. prefix is needed. readPhoto()
// relies on this order.
const char* const kPhotoColumns =
    "SELECT p.id, p.gallery_id, p.set_id, p.filename, p.mime, p.width, p.height, p.taken_at, "
    "p.key_orig, p.key_web, p.key_thumb, u.size FROM photos p "
    "LEFT JOIN uploads u ON u.key = p.key_orig ";

Photo readPhoto(const Statement& st) {
  Photo p;
  p.id = st.text(0);
  p.galleryID = st.text(1);
  p.setID = st.text(2);
  p.filename = st.text(3);
  p.mime = st.text(4);
  p.width = st.integer(5);
  p.height = st.integer(6);
  p.takenAt = st.optText(7);
  p.keyOrig = st.text(8);
  p.keyWeb = st.text(9);
  p.keyThumb = st.text(10);
  p.origSize = st.optInteger(11);
  return p;
}

// Leaves out id, by which addPhoto() has already matched, and origSize, which comes from the
// uploads table and is no part of the photo's own row.
bool samePhoto(const Photo& a, const Photo& b) {
  return a.galleryID == b.galleryID && a.setID == b.setID && a.filename == b.filename &&
         a.mime == b.mime && a.width == b.width && a.height == b.height && a.takenAt == b.takenAt &&
         a.keyOrig == b.keyOrig && a.keyWeb == b.keyWeb && a.keyThumb == b.keyThumb;
}

}  // namespace

bool Store::addLink(const Link& l) {
  std::lock_guard lock(mu_);
  // The uploads row is written first, so that markStored() finds one when the body lands. A new
  // link for a known key starts that upload over: stored and completed return to 0, and its size
  // drops out of the studio's used space until it is completed again.
  Statement up = db_->prepare(
      "INSERT INTO uploads (key, studio_id, mime, size) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (key) DO UPDATE SET studio_id = excluded.studio_id, mime = excluded.mime, "
      "size = excluded.size, stored = 0, completed = 0");
  if (!up.bind(1, l.key).bind(2, l.studioID).bind(3, l.mime).bind(4, l.size).run()) return false;
  // Expired links are purged only here, so link() may still return one; it hands expiresAt and
  // used to the caller without judging them.
  Statement purge = db_->prepare("DELETE FROM links WHERE expires_at < ?");
  purge.bind(1, nowSeconds()).run();
  Statement st = db_->prepare(
      "INSERT INTO links (id, key, studio_id, mime, size, expires_at) VALUES (?, ?, ?, ?, ?, ?)");
  st.bind(1, l.id).bind(2, l.key).bind(3, l.studioID).bind(4, l.mime).bind(5, l.size);
  return st.bind(6, l.expiresAt).run();
}

std::optional<Link> Store::link(const std::string& id) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare(
      "SELECT id, key, studio_id, mime, size, expires_at, used FROM links WHERE id = ?");
  st.bind(1, id);
  if (!st.next()) return std::nullopt;
  return Link{st.text(0),    st.text(1),    st.text(2),        st.text(3),
              st.integer(4), st.integer(5), st.integer(6) != 0};
}

bool Store::useLink(const std::string& id) {
  std::lock_guard lock(mu_);
  // Test and set are one statement: of two requests with the same link, one changes a row and gets
  // true, the other changes none and gets false.
  Statement st = db_->prepare("UPDATE links SET used = 1 WHERE id = ? AND used = 0");
  return st.bind(1, id).run() && db_->changes() == 1;
}

bool Store::markStored(const std::string& key, int64_t size) {
  std::lock_guard lock(mu_);
  // The size must equal the one announced in addLink(). If 5000 bytes were announced and 4999
  // arrived, no row matches, the result is false and the upload can't be completed.
  Statement st = db_->prepare("UPDATE uploads SET stored = 1 WHERE key = ? AND size = ?");
  return st.bind(1, key).bind(2, size).run() && db_->changes() == 1;
}

CompleteResult Store::completeUpload(const std::string& key, const std::string& studioID) {
  std::lock_guard lock(mu_);
  // A key that belongs to another studio looks the same as one that doesn't exist: both are
  // unknown.
  Statement st = db_->prepare("SELECT stored FROM uploads WHERE key = ? AND studio_id = ?");
  st.bind(1, key).bind(2, studioID);
  if (!st.next()) return CompleteResult::unknown;
  // Uploads must pass through markStored() first. Completing one that is already completed is
  // allowed and gives the same answer again.
  if (st.integer(0) == 0) return CompleteResult::notStored;
  Statement done = db_->prepare("UPDATE uploads SET completed = 1 WHERE key = ?");
  done.bind(1, key).run();
  return CompleteResult::completed;
}

std::optional<Upload> Store::upload(const std::string& key) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare(
      "SELECT key, studio_id, mime, size, stored, completed FROM uploads WHERE key = ?");
  st.bind(1, key);
  if (!st.next()) return std::nullopt;
  return Upload{st.text(0),    st.text(1),         st.text(2),
                st.integer(3), st.integer(4) != 0, st.integer(5) != 0};
}

std::vector<Upload> Store::uploads() {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare(
      "SELECT key, studio_id, mime, size, stored, completed FROM uploads ORDER BY rowid");
  std::vector<Upload> out;
  while (st.next())
    out.push_back({st.text(0), st.text(1), st.text(2), st.integer(3), st.integer(4) != 0,
                   st.integer(5) != 0});
  return out;
}

// Can be repeated: sending the same photo again gives same and writes nothing, while the same id
// with other data gives idTaken and leaves the stored photo alone.
AddPhotoResult Store::addPhoto(const Photo& p) {
  std::lock_guard lock(mu_);
  std::string sql = std::string(kPhotoColumns) + "WHERE p.id = ?";
  // This check must precede the key check, or a repeated photo would collide with its own keys and
  // be reported as keyTaken.
  Statement existing = db_->prepare(sql.c_str());
  existing.bind(1, p.id);
  if (existing.next())
    return samePhoto(readPhoto(existing), p) ? AddPhotoResult::same : AddPhotoResult::idTaken;
  // Each of the three keys is looked for in all three columns, so a file serving as one photo's
  // thumbnail can't become another's original.
  Statement keys = db_->prepare(
      "SELECT 1 FROM photos WHERE key_orig IN (?1, ?2, ?3) OR key_web IN (?1, ?2, ?3) "
      "OR key_thumb IN (?1, ?2, ?3)");
  keys.bind(1, p.keyOrig).bind(2, p.keyWeb).bind(3, p.keyThumb);
  if (keys.next()) return AddPhotoResult::keyTaken;
  Statement st = db_->prepare(
      "INSERT INTO photos (id, gallery_id, set_id, filename, mime, width, height, taken_at, "
      "key_orig, key_web, key_thumb) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  st.bind(1, p.id).bind(2, p.galleryID).bind(3, p.setID).bind(4, p.filename).bind(5, p.mime);
  st.bind(6, p.width).bind(7, p.height);
  // taken_at may be NULL, so a photo without a capture time stays distinct from one with an empty
  // text.
  st.bindOpt(8, p.takenAt);
  st.bind(9, p.keyOrig).bind(10, p.keyWeb).bind(11, p.keyThumb);
  return st.run() ? AddPhotoResult::added : AddPhotoResult::failed;
}

std::vector<Photo> Store::photos(const std::string& galleryID) {
  std::lock_guard lock(mu_);
  // Photos come in rowid order, the same order by which the gallery's cover is picked.
  std::string sql =
      std::string(kPhotoColumns) + "WHERE ?1 = '' OR p.gallery_id = ?1 ORDER BY p.rowid";
  Statement st = db_->prepare(sql.c_str());
  st.bind(1, galleryID);
  std::vector<Photo> out;
  while (st.next()) out.push_back(readPhoto(st));
  return out;
}

}  // namespace bv::dev
