// A fresh application folder per test: XDG_CONFIG_HOME points into a new temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/appdir.h"

namespace bvtest {

class ConfigSandbox {
 public:
  ConfigSandbox() {
    char tmpl[] = "/tmp/bv-config-XXXXXX";
    root_ = mkdtemp(tmpl);
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old, hadOld_ = true;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  ~ConfigSandbox() {
    if (hadOld_) setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ConfigSandbox(const ConfigSandbox&) = delete;
  ConfigSandbox& operator=(const ConfigSandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string appFolder() const { return root_ + "/" + bv::kAppFolderName; }
  std::string file(const std::string& name) const { return appFolder() + "/" + name; }
  bv::AppFolder folder() const { return bv::AppFolder(appFolder()); }

 private:
  std::string root_, saved_;
  bool hadOld_ = false;
};

}  // namespace bvtest
