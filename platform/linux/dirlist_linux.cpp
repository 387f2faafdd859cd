/*
 * Lists a folder in one pass, taking each entry's kind and size without following links, then
 * sorts by name because readdir promises no order.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/dirlist.h"

namespace bv {

bool listDir(const std::string& dir, std::vector<DirEntry>& out) {
  out.clear();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  int fd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    // Names are looked up relative to the open folder: one lookup instead of a whole path.
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    DirEntry entry{e->d_name};
    if (S_ISDIR(st.st_mode)) {
      entry.kind = DirEntry::Folder;
    } else if (S_ISREG(st.st_mode)) {
      entry.kind = DirEntry::File;
      entry.size = st.st_size;
    } else if (S_ISLNK(st.st_mode)) {
      entry.kind = DirEntry::Link;
      entry.size = st.st_size;
      struct stat target {};
      // A second lookup, this time through the link: a link to a 3 MB file gets 3 MB, while a
      // dangling link or one to a folder keeps the link's own size.
      if (::fstatat(fd, e->d_name, &target, 0) == 0 && S_ISREG(target.st_mode))
        entry.size = target.st_size;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

}  // namespace bv
