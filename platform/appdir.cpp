/*
 * Reads and writes the program's files in one folder and reports how each attempt went. A replaced
 * file goes through a temporary file and a rename, so a read, which takes no lock, opens either
 * the old content or the new. Operations that change files hold the mutex, and once refused_ is
 * set both reads and writes return before they touch the disk. readJSON builds on readText, which
 * tells a missing file from an unreadable one, and adds the parsing.
 */
#include "platform/appdir.h"

#include <filesystem>
#include <fstream>

#include "base/path.h"
#include "platform/configdir.h"
#include "platform/files.h"

namespace bv {
namespace fs = std::filesystem;

namespace {

// Larger files are not ours: a job list of a million photos stays well below this.
constexpr size_t kMaxFileBytes = size_t(256) << 20;

}  // namespace

AppFolder::AppFolder(std::string dir) : dir_(std::move(dir)), mu_(std::make_shared<std::mutex>()) {}

AppFolder AppFolder::fromEnvironment() {
  std::string base = userConfigDir();
  Error refused;
  if (base.empty()) {
    Result<std::string> own = userTempDir();
    base = own.ok() ? own.value : "";
    refused = own.err;
  }
  AppFolder f(pathUTF8(utf8Path(base) / utf8Path(kAppFolderName)));
  // When both lookups fail, base is empty and dir_ is a relative path; refused_ then keeps files
  // from landing in the working directory.
  f.refused_ = refused;
  if (!refused) makePrivateDirs(f.dir_);
  return f;
}

std::string AppFolder::file(const std::string& name) const {
  return pathUTF8(utf8Path(dir_) / utf8Path(name));
}

Error AppFolder::writeFile(const std::string& name, std::string_view bytes) const {
  if (refused_) return refused_;
  // Writers of one name share one .tmp path, so the lock must cover everything from writing it to
  // the rename.
  std::lock_guard lk(*mu_);
  makePrivateDirs(dir_);
  std::string dest = file(name);
  std::string tmp = dest + ".tmp";
  Error err = writePrivateFile(tmp, bytes);
  if (!err) {
    std::error_code ec;
    fs::rename(utf8Path(tmp), utf8Path(dest), ec);
    if (ec) err = Error("rename " + tmp + ": " + ec.message());
  }
  if (err) {
    std::error_code ec;
    fs::remove(utf8Path(tmp), ec);
    return err;
  }
  return syncFolder(dir_);
}

Error AppFolder::writeJSON(const std::string& name, const Json& v) const {
  return writeFile(name, encodeJSON(v));
}

Error AppFolder::writeJSONText(const std::string& name, const std::string& text) const {
  return writeFile(name, text);
}

Error AppFolder::appendFile(const std::string& name, std::string_view bytes) const {
  if (refused_) return refused_;
  std::lock_guard lk(*mu_);
  makePrivateDirs(dir_);
  return appendPrivateFile(file(name), bytes);
}

Error AppFolder::removeFile(const std::string& name) const {
  if (refused_) return refused_;
  std::lock_guard lk(*mu_);
  std::error_code ec;
  fs::remove(utf8Path(file(name)), ec);
  if (ec) return Error("remove " + file(name) + ": " + ec.message());
  return {};
}

Error AppFolder::keepAside(const std::string& name) const {
  if (refused_) return refused_;
  std::lock_guard lk(*mu_);
  std::error_code ec;
  fs::rename(utf8Path(file(name)), utf8Path(file(name + ".bad")), ec);
  if (ec) return Error("rename " + file(name) + ": " + ec.message());
  return syncFolder(dir_);
}

std::optional<std::string> readFileText(const std::string& path, size_t cap) {
  std::ifstream in(utf8Path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[1 << 16];
  // The last block is usually short: read() fails, yet gcount() is positive. A file of 70000 bytes
  // gives 65536, then 4464, then 0, which ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    // Checked after each block, so a text of exactly cap bytes passes and at most one block beyond
    // cap is held.
    if (text.size() > cap) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<std::string> AppFolder::readFile(const std::string& name, size_t cap) const {
  if (refused_) return std::nullopt;
  return readFileText(file(name), cap);
}

ReadResult AppFolder::readText(const std::string& name,
                               const std::function<ReadResult(std::string_view)>& parse) const {
  if (refused_) return ReadResult::missing;
  std::string path = file(name);
  auto text = readFileText(path, kMaxFileBytes);
  if (!text) {
    std::error_code ec;
    // Looks at the name itself, not at a link's target, so a dangling link is damaged rather than
    // missing.
    return fs::exists(fs::symlink_status(utf8Path(path), ec)) ? ReadResult::damaged
                                                              : ReadResult::missing;
  }
  return parse(*text);
}

ReadResult AppFolder::readJSON(const std::string& name,
                               const std::function<bool(const Json&)>& decode) const {
  return readText(name, [&](std::string_view text) {
    auto v = parseJSON(text);
    if (!v) return ReadResult::damaged;
    return decode(*v) ? ReadResult::ok : ReadResult::partial;
  });
}

Settings loadSettings(const AppFolder& folder) {
  Settings s;
  // The result can be dropped: s keeps its defaults when the file is missing or damaged.
  folder.readJSON("settings.json", [&](const Json& j) { return fromJSON(j, s); });
  return s;
}

}  // namespace bv
