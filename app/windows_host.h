// The program's Windows host: the Windows shell wired to the application.
#pragma once

#include <memory>
#include <string>

#include "app/app.h"
#include "shell/windows/windows_shell.h"

namespace bv {

struct WindowsHostOptions {
  std::string frontendDir;  // not empty: the page from this folder (development)
  bool testHooks = false;
  bool forceBrowser = false;
};

Result<std::unique_ptr<WindowsShell>> openWindowsHost(App& app, const WindowsHostOptions& o);

}  // namespace bv
