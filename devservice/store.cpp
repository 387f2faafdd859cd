#include "devservice/store.h"

#include <chrono>

#include "devservice/ids.h"

namespace bv::dev {
namespace {

const char* const kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS studios (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, slug TEXT NOT NULL,
  limit_bytes INTEGER NOT NULL, demo INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS devices (
  token_hash TEXT PRIMARY KEY, studio_id TEXT NOT NULL, device TEXT NOT NULL,
  created_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS connect_requests (
  id TEXT PRIMARY KEY, port INTEGER NOT NULL, state TEXT NOT NULL, challenge TEXT NOT NULL,
  device TEXT NOT NULL, expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS codes (
  code_hash TEXT PRIMARY KEY, studio_id TEXT NOT NULL, challenge TEXT NOT NULL,
  device TEXT NOT NULL, expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS galleries (
  id TEXT PRIMARY KEY, studio_id TEXT NOT NULL, title TEXT NOT NULL, event_date TEXT NOT NULL,
  status TEXT NOT NULL, slug TEXT NOT NULL UNIQUE, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sections (
  id TEXT PRIMARY KEY, gallery_id TEXT NOT NULL, name TEXT NOT NULL, name_key TEXT NOT NULL,
  UNIQUE (gallery_id, name_key));
CREATE TABLE IF NOT EXISTS uploads (
  key TEXT PRIMARY KEY, studio_id TEXT NOT NULL, mime TEXT NOT NULL, size INTEGER NOT NULL,
  stored INTEGER NOT NULL DEFAULT 0, completed INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS links (
  id TEXT PRIMARY KEY, key TEXT NOT NULL, studio_id TEXT NOT NULL, mime TEXT NOT NULL,
  size INTEGER NOT NULL, expires_at INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS photos (
  id TEXT PRIMARY KEY, gallery_id TEXT NOT NULL, set_id TEXT NOT NULL, filename TEXT NOT NULL,
  mime TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, taken_at TEXT,
  key_orig TEXT NOT NULL, key_web TEXT NOT NULL, key_thumb TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS photos_gallery ON photos (gallery_id);
)sql";

const char* const kStudioColumns =
    "SELECT id, name, slug, limit_bytes, demo, "
    "(SELECT COALESCE(SUM(size), 0) FROM uploads u WHERE u.studio_id = s.id AND u.completed = 1) "
    "FROM studios s ";

const char* const kGalleryColumns =
    "SELECT id, studio_id, title, event_date, status, slug, "
    "(SELECT COUNT(*) FROM photos p WHERE p.gallery_id = g.id), "
    "COALESCE((SELECT key_thumb FROM photos p WHERE p.gallery_id = g.id ORDER BY p.rowid LIMIT 1), "
    "'') "
    "FROM galleries g ";

Studio readStudio(const Statement& st) {
  return Studio{st.text(0),    st.text(1),    st.text(2),
                st.integer(3), st.integer(5), st.integer(4) != 0};
}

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

bool samePhoto(const Photo& a, const Photo& b) {
  return a.galleryID == b.galleryID && a.setID == b.setID && a.filename == b.filename &&
         a.mime == b.mime && a.width == b.width && a.height == b.height && a.takenAt == b.takenAt &&
         a.keyOrig == b.keyOrig && a.keyWeb == b.keyWeb && a.keyThumb == b.keyThumb;
}

}  // namespace

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<Store> Store::open(const std::string& path, std::string& err) {
  auto db = Database::open(path, err);
  if (!db || !db->execFixed(kSchema, err)) return nullptr;
  return std::make_unique<Store>(std::move(db));
}

// Studios.

std::optional<Studio> Store::studioWhere(const char* where, const std::string& arg) {
  std::string sql = std::string(kStudioColumns) + where;
  Statement st = db_->prepare(sql.c_str());
  if (!arg.empty()) st.bind(1, arg);
  if (!st.next()) return std::nullopt;
  return readStudio(st);
}

Studio Store::ensureDemoStudio(const std::string& name, const std::string& slug, int64_t limit) {
  std::optional<Studio> s;
  {
    std::lock_guard lock(mu_);
    s = studioWhere("WHERE demo = 1 ORDER BY rowid LIMIT 1", "");
    if (s) {
      Statement st =
          db_->prepare("UPDATE studios SET name = ?, slug = ?, limit_bytes = ? WHERE id = ?");
      st.bind(1, name).bind(2, slug).bind(3, limit).bind(4, s->id).run();
      s->name = name;
      s->slug = slug;
      s->limit = limit;
      return *s;
    }
  }
  Studio made = addStudio(name, slug, limit);
  std::lock_guard lock(mu_);
  Statement st = db_->prepare("UPDATE studios SET demo = 1 WHERE id = ?");
  st.bind(1, made.id).run();
  made.demo = true;
  return made;
}

Studio Store::addStudio(const std::string& name, const std::string& slug, int64_t limit) {
  Studio s{newUUID(), name, slug, limit, 0, false};
  std::lock_guard lock(mu_);
  Statement st =
      db_->prepare("INSERT INTO studios (id, name, slug, limit_bytes) VALUES (?, ?, ?, ?)");
  st.bind(1, s.id).bind(2, name).bind(3, slug).bind(4, limit);
  if (s.id.empty() || !st.run()) s.id.clear();
  return s;
}

std::optional<Studio> Store::studio(const std::string& id) {
  if (id.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  return studioWhere("WHERE id = ?", id);
}

std::optional<Studio> Store::demoStudio() {
  std::lock_guard lock(mu_);
  return studioWhere("WHERE demo = 1 ORDER BY rowid LIMIT 1", "");
}

std::vector<Studio> Store::studios() {
  std::lock_guard lock(mu_);
  std::string sql = std::string(kStudioColumns) + "ORDER BY rowid";
  Statement st = db_->prepare(sql.c_str());
  std::vector<Studio> out;
  while (st.next()) out.push_back(readStudio(st));
  return out;
}

bool Store::setLimit(const std::string& studioID, int64_t limit) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare("UPDATE studios SET limit_bytes = ? WHERE id = ?");
  return st.bind(1, limit).bind(2, studioID).run() && db_->changes() == 1;
}

// Devices.

bool Store::addDevice(const std::string& tokenHash, const std::string& studioID,
                      const std::string& device) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare(
      "INSERT INTO devices (token_hash, studio_id, device, created_at) VALUES (?, ?, ?, ?)");
  return st.bind(1, tokenHash).bind(2, studioID).bind(3, device).bind(4, nowSeconds()).run();
}

std::optional<std::string> Store::studioOfToken(const std::string& tokenHash) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare("SELECT studio_id FROM devices WHERE token_hash = ? AND revoked = 0");
  st.bind(1, tokenHash);
  if (!st.next()) return std::nullopt;
  return st.text(0);
}

int64_t Store::revokeToken(const std::string& tokenHash) {
  std::lock_guard lock(mu_);
  Statement st =
      db_->prepare("UPDATE devices SET revoked = 1 WHERE token_hash = ? AND revoked = 0");
  return st.bind(1, tokenHash).run() ? db_->changes() : 0;
}

int64_t Store::revokeStudio(const std::string& studioID) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare("UPDATE devices SET revoked = 1 WHERE studio_id = ? AND revoked = 0");
  return st.bind(1, studioID).run() ? db_->changes() : 0;
}

int64_t Store::revokeAll() {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare("UPDATE devices SET revoked = 1 WHERE revoked = 0");
  return st.run() ? db_->changes() : 0;
}

std::vector<Device> Store::devices(const std::string& studioID) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare(
      "SELECT studio_id, device, revoked, created_at FROM devices "
      "WHERE ? = '' OR studio_id = ? ORDER BY rowid");
  st.bind(1, studioID).bind(2, studioID);
  std::vector<Device> out;
  while (st.next()) out.push_back({st.text(0), st.text(1), st.integer(2) != 0, st.integer(3)});
  return out;
}

// Sign-in.

bool Store::addConnectRequest(const ConnectRequest& r) {
  std::lock_guard lock(mu_);
  Statement purge = db_->prepare("DELETE FROM connect_requests WHERE expires_at < ?");
  purge.bind(1, nowSeconds()).run();
  Statement st = db_->prepare(
      "INSERT INTO connect_requests (id, port, state, challenge, device, expires_at) "
      "VALUES (?, ?, ?, ?, ?, ?)");
  st.bind(1, r.id).bind(2, int64_t{r.port}).bind(3, r.state).bind(4, r.challenge);
  return st.bind(5, r.device).bind(6, r.expiresAt).run();
}

std::optional<ConnectRequest> Store::takeConnectRequest(const std::string& id) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare(
      "SELECT id, port, state, challenge, device, expires_at FROM connect_requests WHERE id = ?");
  st.bind(1, id);
  if (!st.next()) return std::nullopt;
  ConnectRequest r{st.text(0), static_cast<int>(st.integer(1)),
                   st.text(2), st.text(3),
                   st.text(4), st.integer(5)};
  Statement del = db_->prepare("DELETE FROM connect_requests WHERE id = ?");
  if (!del.bind(1, id).run() || r.expiresAt < nowSeconds()) return std::nullopt;
  return r;
}

bool Store::addCode(const std::string& codeHash, const CodeGrant& g) {
  std::lock_guard lock(mu_);
  Statement purge = db_->prepare("DELETE FROM codes WHERE expires_at < ?");
  purge.bind(1, nowSeconds()).run();
  Statement st = db_->prepare(
      "INSERT INTO codes (code_hash, studio_id, challenge, device, expires_at) VALUES (?, ?, ?, ?, "
      "?)");
  st.bind(1, codeHash).bind(2, g.studioID).bind(3, g.challenge).bind(4, g.device);
  return st.bind(5, g.expiresAt).run();
}

std::optional<CodeGrant> Store::takeCode(const std::string& codeHash) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare(
      "SELECT studio_id, challenge, device, expires_at FROM codes WHERE code_hash = ?");
  st.bind(1, codeHash);
  if (!st.next()) return std::nullopt;
  CodeGrant g{st.text(0), st.text(1), st.text(2), st.integer(3)};
  Statement del = db_->prepare("DELETE FROM codes WHERE code_hash = ?");
  if (!del.bind(1, codeHash).run() || g.expiresAt < nowSeconds()) return std::nullopt;
  return g;
}

// Galleries and sections.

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
  return Gallery{id, studioID, title, eventDate, "draft", slug, 0, ""};
}

std::vector<Gallery> Store::galleries(const std::string& studioID) {
  std::lock_guard lock(mu_);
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

std::optional<std::string> Store::ensureSection(const std::string& galleryID,
                                                const std::string& name,
                                                const std::string& nameKey) {
  std::string id = newUUID();
  if (id.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  Statement found = db_->prepare("SELECT id FROM sections WHERE gallery_id = ? AND name_key = ?");
  found.bind(1, galleryID).bind(2, nameKey);
  if (found.next()) return found.text(0);
  if (!found.ok()) return std::nullopt;
  Statement st =
      db_->prepare("INSERT INTO sections (id, gallery_id, name, name_key) VALUES (?, ?, ?, ?)");
  if (!st.bind(1, id).bind(2, galleryID).bind(3, name).bind(4, nameKey).run()) return std::nullopt;
  return id;
}

std::vector<Section> Store::sections(const std::string& galleryID) {
  std::lock_guard lock(mu_);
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

// Uploads and links.

bool Store::addLink(const Link& l) {
  std::lock_guard lock(mu_);
  Statement up = db_->prepare(
      "INSERT INTO uploads (key, studio_id, mime, size) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (key) DO UPDATE SET studio_id = excluded.studio_id, mime = excluded.mime, "
      "size = excluded.size, stored = 0, completed = 0");
  if (!up.bind(1, l.key).bind(2, l.studioID).bind(3, l.mime).bind(4, l.size).run()) return false;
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
  Statement st = db_->prepare("UPDATE links SET used = 1 WHERE id = ? AND used = 0");
  return st.bind(1, id).run() && db_->changes() == 1;
}

bool Store::markStored(const std::string& key, int64_t size) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare("UPDATE uploads SET stored = 1 WHERE key = ? AND size = ?");
  return st.bind(1, key).bind(2, size).run() && db_->changes() == 1;
}

CompleteResult Store::completeUpload(const std::string& key, const std::string& studioID) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare("SELECT stored FROM uploads WHERE key = ? AND studio_id = ?");
  st.bind(1, key).bind(2, studioID);
  if (!st.next()) return CompleteResult::unknown;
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

// Photos.

const char* const kPhotoColumns =
    "SELECT p.id, p.gallery_id, p.set_id, p.filename, p.mime, p.width, p.height, p.taken_at, "
    "p.key_orig, p.key_web, p.key_thumb, u.size FROM photos p "
    "LEFT JOIN uploads u ON u.key = p.key_orig ";

AddPhotoResult Store::addPhoto(const Photo& p) {
  std::lock_guard lock(mu_);
  std::string sql = std::string(kPhotoColumns) + "WHERE p.id = ?";
  Statement existing = db_->prepare(sql.c_str());
  existing.bind(1, p.id);
  if (existing.next())
    return samePhoto(readPhoto(existing), p) ? AddPhotoResult::same : AddPhotoResult::idTaken;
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
  st.bindOpt(8, p.takenAt);
  st.bind(9, p.keyOrig).bind(10, p.keyWeb).bind(11, p.keyThumb);
  return st.run() ? AddPhotoResult::added : AddPhotoResult::failed;
}

std::vector<Photo> Store::photos(const std::string& galleryID) {
  std::lock_guard lock(mu_);
  std::string sql =
      std::string(kPhotoColumns) + "WHERE ?1 = '' OR p.gallery_id = ?1 ORDER BY p.rowid";
  Statement st = db_->prepare(sql.c_str());
  st.bind(1, galleryID);
  std::vector<Photo> out;
  while (st.next()) out.push_back(readPhoto(st));
  return out;
}

}  // namespace bv::dev
