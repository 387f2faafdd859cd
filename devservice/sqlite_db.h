// Small RAII wrappers over SQLite: one connection, prepared statements only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace bv::dev {

class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool valid() const { return stmt_ != nullptr; }

  // Parameters are numbered from 1.
  Statement& bind(int i, std::string_view text);
  Statement& bind(int i, int64_t value);
  Statement& bindOpt(int i, const std::optional<std::string>& textOrNull);
  Statement& bindNull(int i);

  // Advances to the next row; false when there is none (or on error, see ok()).
  bool next();
  // Runs the statement to its end; true on success.
  bool run();
  bool ok() const { return ok_; }

  // Columns are numbered from 0.
  std::string text(int col) const;
  int64_t integer(int col) const;
  bool isNull(int col) const;
  std::optional<std::string> optText(int col) const;
  std::optional<int64_t> optInteger(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = true;
};

class Database {
 public:
  // Opens (creating) the database file; null with err set on failure.
  static std::unique_ptr<Database> open(const std::string& path, std::string& err);
  explicit Database(sqlite3* owned) : db_(owned) {}
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs fixed SQL text of the program itself (schema, pragmas); never outside input.
  bool execFixed(const char* sql, std::string& err);
  Statement prepare(const char* sql) { return Statement(db_, sql); }
  // Rows changed by the last statement.
  int64_t changes() const;

 private:
  sqlite3* db_;
};

}  // namespace bv::dev
