/*
 * Finds the application folder and reads and writes files in it. Writers share one mutex and
 * replace a file by renaming a finished temporary over it; readers take no lock and rely on that
 * rename for a complete file.
 */
#include "base/appdir.h"

#include <filesystem>
#include <fstream>

#include "platform/configdir.h"
#include "platform/files.h"

namespace bv {
namespace fs = std::filesystem;

namespace {

// Larger files are not ours: a job list of a million photos stays well below this.
constexpr size_t kMaxFileBytes = size_t(256) << 20;

}  // namespace

std::mutex& fileMu() {
  static std::mutex mu;
  return mu;
}

std::string appDir() {
  fs::path base = userConfigDir();
  if (base.empty()) {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, so the fallback
    // below can run.
    base = fs::temp_directory_path(ec);
    if (ec || base.empty()) base = "/tmp";
  }
  fs::path dir = base / kAppFolderName;
  makePrivateDirs(dir.string());
  return dir.string();
}

namespace {

// Call with fileMu held: two writers of the same name would share one temporary file.
Error writeLocked(const std::string& name, const std::string& text) {
  std::string dest = (fs::path(appDir()) / name).string();
  std::string tmp = dest + ".tmp";
  if (Error err = writePrivateFile(tmp, text)) return err;
  std::error_code ec;
  fs::rename(tmp, dest, ec);
  if (ec) return Error("rename " + tmp + ": " + ec.message());
  return {};
}

}  // namespace

Error writeJSON(const std::string& name, const Json& v) {
  std::lock_guard lk(fileMu());
  return writeLocked(name, encodeJSON(v));
}

Error writeJSONText(const std::string& name, const std::string& text) {
  std::lock_guard lk(fileMu());
  return writeLocked(name, text);
}

std::optional<std::string> readFileText(const std::string& path, size_t cap) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[1 << 16];
  // The last, shorter block makes read fail but still leaves bytes, so gcount keeps the loop going
  // once more.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    // Checked after each block, so at most one 64 KiB buffer beyond the cap is held.
    if (text.size() > cap) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

bool readJSON(const std::string& name, const std::function<bool(const Json&)>& decode) {
  auto text = readFileText((fs::path(appDir()) / name).string(), kMaxFileBytes);
  if (!text) return false;
  auto v = parseJSON(*text);
  if (!v) return false;
  return decode(*v);
}

}  // namespace bv
