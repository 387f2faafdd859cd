#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/configdir.h"

namespace bv {

std::string userConfigDir() {
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
  return "";
}

Result<std::string> userTempDir() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec || tmp.empty()) tmp = "/tmp";
  std::string dir = (tmp / ("brimvale-" + std::to_string(::getuid()))).string();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Error("mkdir " + dir + ": " + std::strerror(errno));
  // Another user may have made it first, to read or redirect what is written there.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Error("stat " + dir + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return Error(dir + " is not a private folder of this user's");
  return dir;
}

}  // namespace bv
