/*
 * Keeps a port and a secret across runs in a small text file. loadSession() accepts the file only
 * if both values parse and pass wellFormed(), and otherwise starts afresh; saveSession() writes a
 * temporary file beside it and renames that into place.
 */
#include "shell/browser/session.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/path.h"
#include "platform/random.h"
#include "shell/runtime_folder.h"

namespace bv {

namespace {

std::string newSecret() {
  unsigned char b[32];
  if (secureRandom(b, sizeof b)) std::abort();  // nothing sound to fall back on
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // High half first: the byte 0xa7 adds "a7", so 32 bytes give the 64 digits wellFormed() asks
  // for.
  for (unsigned char c : b) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

bool wellFormed(const Session& s) {
  if (s.port <= 0 || s.port > 65535 || s.secret.size() != 64) return false;
  for (char c : s.secret)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

Session loadSession(const std::string& file) {
  Session s;
  if (!file.empty()) {
    std::ifstream in(utf8Path(file));
    in >> s.port >> s.secret;
    if (in && wellFormed(s)) return s;
  }
  return Session{0, newSecret()};
}

void saveSession(const std::string& file, const Session& s) {
  if (file.empty()) return;
  namespace fs = std::filesystem;
  fs::path path = utf8Path(file), tmp = utf8Path(file + ".tmp");
  std::error_code ec;
  fs::remove(tmp, ec);
  {
    std::ofstream out(tmp);
    // The rights are narrowed before the secret is written. If this or the write fails, the
    // earlier session file stays as it was.
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, ec);
    out << s.port << "\n" << s.secret << "\n";
    if (!out.flush() || ec) return (void)fs::remove(tmp, ec);
  }
  fs::rename(tmp, path, ec);
}

std::string browserSessionFile() {
  std::string dir = privateRuntimeFolder();
  return dir.empty() ? "" : dir + "/com.brimvale.uploader.browser";
}

}  // namespace bv
