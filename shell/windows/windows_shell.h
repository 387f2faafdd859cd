// The Windows host: the tray icon always, the page in the WebView2 window where the runtime
// is installed, else in a browser tab served by the browser host.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/browser/browser_shell.h"
#include "shell/shell.h"
#include "shell/webview2/webview2_window.h"

namespace bv {

struct WindowsShellOptions {
  ShellHandlers handlers;
  // The page's files for the window, by path ("/index.html"); none for an unknown path.
  std::function<std::optional<PageAsset>(const std::string& path)> asset;
  BrowserOptions browser;     // the fallback; its handlers are the ones above
  bool forceBrowser = false;  // the browser tab even where the window could open
  std::string firstIcon;      // the tray picture until the application sets one
};

class WindowsShell : public Shell {
 public:
  // Makes the tray and the window (or the browser host) on the calling thread, which is then
  // the UI thread and must call run().
  static Result<std::unique_ptr<WindowsShell>> open(WindowsShellOptions o);
  ~WindowsShell() override;

  // Not empty when the page is in a browser tab: the address to open.
  std::string browserAddress() const;

  void showWindow() override;
  void hideWindow() override;
  void setTrayIcon(const std::string& png) override;
  void setTrayTooltip(const std::string& text) override;
  void emitEvent(const std::string& name, const nlohmann::json& value) override;
  std::optional<std::string> chooseFolder(const std::string& title) override;
  bool setClipboard(const std::string& text) override;
  Error openURL(const std::string& url) override;
  void notify(const std::string& title, const std::string& body) override;
  Error run() override;
  void quit() override;

  struct Impl;

 private:
  WindowsShell() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv
