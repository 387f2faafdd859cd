// The desktop window host as a module the program loads only when it opens a window, so that
// a program without one (the page in a browser tab) never maps GTK and WebKit.
#pragma once

#include <memory>
#include <string>

#include "shell/gtk/gtk_shell.h"

namespace bv {

// The module's file, in the program's folder (a build) or in kWindowModuleFolder beside it.
inline constexpr const char* kWindowModuleFile = "brimvale-window.so";
inline constexpr const char* kWindowModuleFolder = "../lib/brimvale-uploader";

struct WindowRequest {
  GtkShellOptions options;
  ShellHandlers handlers;
  std::string trayIcon;  // PNG bytes, until the first view
  std::string trayTooltip;
};

struct WindowAnswer {
  bool noDisplay = false;  // no display opens here
  Error err;
  std::unique_ptr<Shell> shell;
};

// The module's one function, by this name.
inline constexpr const char* kWindowModuleEntry = "brimvale_open_window";
using OpenWindowFn = void (*)(WindowRequest& request, WindowAnswer& answer);

}  // namespace bv
