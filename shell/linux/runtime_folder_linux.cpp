/*
 * Finds a folder for the user's private files: each candidate must pass a check of its type, owner
 * and mode before it is returned.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/runtime_folder.h"

namespace bv {

namespace {

// A folder only this user can use.
bool privateFolder(const std::string& dir) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link fails the directory test below even when it
  // points to a good folder.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string privateRuntimeFolder() {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt && privateFolder(rt)) return rt;
  std::string dir = "/tmp/brimvale-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  // The result of mkdir is not looked at: a folder left from an earlier run is accepted when it
  // passes the same check.
  return privateFolder(dir) ? dir : "";
}

}  // namespace bv
