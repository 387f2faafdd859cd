// The store's schema and its studios; the other tables in store_devices.cpp,
// store_galleries.cpp and store_uploads.cpp.
#include "devservice/store.h"

#include <chrono>

#include "devservice/ids.h"

namespace bv::dev {
namespace {

// Runs on each open, so every statement must be harmless to repeat. IF NOT EXISTS leaves an
// existing table as it is, so a column added here does not reach a database file that already has
// that table. In WAL mode with synchronous NORMAL a power cut can lose the latest commits but does
// not corrupt the file.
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

// readStudio() reads these columns by position, so change both together. Used space is summed at
// query time from completed uploads only: with one completed upload of 300 bytes and an unfinished
// one of 200, it is 300. COALESCE turns the NULL sum of a studio without uploads into 0. The
// trailing space lets callers append a WHERE or ORDER BY.
const char* const kStudioColumns =
    "SELECT id, name, slug, limit_bytes, demo, "
    "(SELECT COALESCE(SUM(size), 0) FROM uploads u WHERE u.studio_id = s.id AND u.completed = 1) "
    "FROM studios s ";

// Column 5 (used) comes before column 4 (demo) because Studio declares its fields in that order.
Studio readStudio(const Statement& st) {
  return Studio{st.text(0),    st.text(1),    st.text(2),
                st.integer(3), st.integer(5), st.integer(4) != 0};
}

}  // namespace

// Wall-clock time, since expiry times are kept in the database and must still make sense after a
// restart.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Returns null with no Store made if either the open or the schema fails; err is handed to both
// steps.
std::unique_ptr<Store> Store::open(const std::string& path, std::string& err) {
  auto db = Database::open(path, err);
  if (!db || !db->execFixed(kSchema, err)) return nullptr;
  return std::make_unique<Store>(std::move(db));
}

// Studios.

std::optional<Studio> Store::studioWhere(const char* where, const std::string& arg) {
  // Takes no lock itself: the caller must hold mu_. The where text goes into the SQL as it stands,
  // so pass fixed text there and the variable part through arg.
  std::string sql = std::string(kStudioColumns) + where;
  Statement st = db_->prepare(sql.c_str());
  // An empty arg means the clause has no placeholder, as in the demo lookups.
  if (!arg.empty()) st.bind(1, arg);
  if (!st.next()) return std::nullopt;
  return readStudio(st);
}

Studio Store::ensureDemoStudio(const std::string& name, const std::string& slug, int64_t limit) {
  std::optional<Studio> s;
  {
    // This lock ends with the inner block because addStudio() locks mu_ itself, and a std::mutex
    // must not be locked twice by one thread.
    std::lock_guard lock(mu_);
    s = studioWhere("WHERE demo = 1 ORDER BY rowid LIMIT 1", "");
    if (s) {
      // An existing demo studio keeps its id, and so its devices, galleries and uploads; only
      // name, slug and limit follow the arguments.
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
  // addStudio() inserts with demo at its default of 0, so the flag is set in a second step.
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
  // An empty id in the returned Studio is the sign of failure. If newUUID() gave none, the ||
  // skips the insert altogether.
  if (s.id.empty() || !st.run()) s.id.clear();
  return s;
}

std::optional<Studio> Store::studio(const std::string& id) {
  // studioWhere() would take an empty id for a clause without a placeholder and leave the ?
  // unbound.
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
  // SQLite counts the rows an UPDATE matched, even if the value was the same, so false means an
  // unknown studio or a failed statement, not an unchanged limit.
  return st.bind(1, limit).bind(2, studioID).run() && db_->changes() == 1;
}

}  // namespace bv::dev
