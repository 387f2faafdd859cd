/*
 * Wraps a SQLite connection and its prepared statements so that errors collect in one flag. A
 * failed prepare or bind clears ok_, after which next() and run() return false without stepping.
 * Callers can therefore chain binds and check once at the end.
 */
#include "devservice/sqlite_db.h"

#include <sqlite3.h>

namespace bv::dev {

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    stmt_ = nullptr;
    ok_ = false;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
Statement& Statement::bind(int i, std::string_view text) {
  if (stmt_ && sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8) != SQLITE_OK)
    ok_ = false;
  return *this;
}

Statement& Statement::bind(int i, int64_t value) {
  if (stmt_ && sqlite3_bind_int64(stmt_, i, value) != SQLITE_OK) ok_ = false;
  return *this;
}

Statement& Statement::bindOpt(int i, const std::optional<std::string>& textOrNull) {
  return textOrNull ? bind(i, std::string_view(*textOrNull)) : bindNull(i);
}

Statement& Statement::bindNull(int i) {
  if (stmt_ && sqlite3_bind_null(stmt_, i) != SQLITE_OK) ok_ = false;
  return *this;
}

bool Statement::next() {
  if (!stmt_ || !ok_) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // Reaching the end leaves ok_ true, which is how callers tell it from an error.
  if (rc != SQLITE_DONE) ok_ = false;
  return false;
}

bool Statement::run() {
  while (next()) {
  }
  return ok_;
}

// The text is fetched before its length, because the conversion to text can change the byte count.
// NULL gives an empty string; use optText to tell the two apart.
std::string Statement::text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

bool Statement::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::optional<std::string> Statement::optText(int col) const {
  if (isNull(col)) return std::nullopt;
  return text(col);
}

std::optional<int64_t> Statement::optInteger(int col) const {
  if (isNull(col)) return std::nullopt;
  return integer(col);
}

std::unique_ptr<Database> Database::open(const std::string& path, std::string& err) {
  sqlite3* db = nullptr;
  // FULLMUTEX lets several threads share this connection.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    err = db ? sqlite3_errmsg(db) : "out of memory";
    // A failed open can still leave a handle that has to be closed.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  return std::make_unique<Database>(db);
}

// Statements must be destroyed first: sqlite3_close refuses while one is still open.
Database::~Database() { sqlite3_close(db_); }

bool Database::execFixed(const char* sql, std::string& err) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    err = msg ? msg : "sqlite error";
    // SQLite allocated the message, so it is freed here, after err has copied it.
    sqlite3_free(msg);
    return false;
  }
  return true;
}

int64_t Database::changes() const { return sqlite3_changes64(db_); }

}  // namespace bv::dev
