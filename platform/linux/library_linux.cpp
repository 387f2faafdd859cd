/*
 * Finds the folder of the running program and looks up functions in shared libraries loaded at run
 * time.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "platform/library.h"

namespace bv {

std::string programFolder() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the count n.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

Result<void*> loadFunction(const std::string& path, const std::string& name) {
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!lib) return Error(std::string("cannot load ") + path + ": " + ::dlerror());
  void* fn = ::dlsym(lib, name.c_str());
  if (!fn) return Error("no " + name + " in " + path);
  return fn;
}

}  // namespace bv
