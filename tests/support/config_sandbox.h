// A fresh application folder per test: the configuration folder's variable (XDG_CONFIG_HOME,
// on Windows AppData) points into a new temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "base/path.h"
#include "platform/appdir.h"
#include "tests/support/env.h"

namespace bvtest {

class ConfigSandbox {
 public:
  ConfigSandbox() {
    // The same context again, so whatever a handler starts with GDBus also reports back to this
    // thread.
    std::random_device rd;
    // Two random numbers in the name keep tests that run at the same time out of each other's
    // folders.
    auto dir = std::filesystem::temp_directory_path() /
               ("bv-config-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    root_ = bv::pathUTF8(dir);
    // hadOld_ is kept beside saved_ so that a variable that was set but empty can be told from one
    // that was not set.
    if (const char* old = std::getenv(kConfigVar)) saved_ = old, hadOld_ = true;
    setEnv(kConfigVar, root_);
  }
  ~ConfigSandbox() {
    if (hadOld_)
      setEnv(kConfigVar, saved_);
    else
      unsetEnv(kConfigVar);
    std::error_code ec;
    // The error_code form does not throw on a file that cannot be removed; an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all(bv::utf8Path(root_), ec);
  }
  // A copy would remove the same folder and restore the variable a second time.
  ConfigSandbox(const ConfigSandbox&) = delete;
  ConfigSandbox& operator=(const ConfigSandbox&) = delete;

  const std::string& root() const { return root_; }
  // Only builds the path; the constructor creates the root and not this folder.
  std::string appFolder() const { return bv::pathUTF8(bv::utf8Path(root_) / bv::kAppFolderName); }
  std::string file(const std::string& name) const {
    return bv::pathUTF8(bv::utf8Path(appFolder()) / name);
  }
  bv::AppFolder folder() const { return bv::AppFolder(appFolder()); }

 private:
  std::string root_, saved_;
  bool hadOld_ = false;
};

}  // namespace bvtest
