// The desktop host on GTK 3: a frameless window with a WebKitGTK web view showing the page,
// and a tray item through AppIndicator.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.h"

struct _GtkWindow;
struct _WebKitWebView;

namespace bv {

struct GtkShellOptions {
  std::string title = "Brimvale Uploader";
  // Handed to the page as bridge.siteBase.
  std::string siteBase;
  // The page's files by path below its root ("index.html", "fonts/a.woff2"); nullopt when absent.
  std::function<std::optional<std::string>(const std::string& path)> asset;
};

// Whether a display can be opened; opens it for GTK when so.
bool gtkDisplayAvailable();

class GtkShell : public Shell {
 public:
  // Builds the hidden window, the web view loading the page and the tray item.
  // Call on the thread that will run the loop; an error when there is no display.
  static Result<std::unique_ptr<GtkShell>> open(GtkShellOptions options, ShellHandlers handlers);
  ~GtkShell() override;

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

  // The native window and web view, for tests.
  _GtkWindow* window() const;
  _WebKitWebView* webView() const;

  struct Impl;
  explicit GtkShell(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv
