// What a desktop host gives the application: the window, the tray, the page's bridge.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace bv {

// What the application handles of the host's events. Each may run on any thread;
// none runs on the UI thread for long (handlers start tasks for slow work).
struct ShellHandlers {
  // The page's call of a bound operation by name with its JSON arguments (an array).
  // Returns the JSON result (null for none) or an error whose text the page shows.
  std::function<Result<nlohmann::json>(const std::string& name, const nlohmann::json& args)> call;
  // Files dropped on the window, as paths.
  std::function<void(std::vector<std::string> paths)> dropped;
  // The tray menu: "Open", "Open Brimvale", "Quit".
  std::function<void()> open;
  std::function<void()> openSite;
  std::function<void()> quit;
};

// One host of the page. The window's close request only hides it; the host does that
// itself. Calls that touch the window or the tray may come from any thread: the host
// hands them to its UI thread and waits where noted.
class Shell {
 public:
  virtual ~Shell() = default;

  // Shows the window next to the tray and focuses it; waits for the UI thread.
  virtual void showWindow() = 0;
  // Hides the window; waits for the UI thread.
  virtual void hideWindow() = 0;

  // The tray picture (PNG bytes) and tooltip.
  virtual void setTrayIcon(const std::string& png) = 0;
  virtual void setTrayTooltip(const std::string& text) = 0;

  // Sends the page the event `name` with one JSON value.
  virtual void emitEvent(const std::string& name, const nlohmann::json& value) = 0;

  // The system's folder picker with this title (folders only, one, new folders allowed).
  // Blocks the calling task, never the UI thread; nullopt when cancelled or failed.
  virtual std::optional<std::string> chooseFolder(const std::string& title) = 0;
  // Puts text on the clipboard; whether it was taken. Safe from any thread: the host hands it
  // to the thread that owns the clipboard and waits for the answer.
  virtual bool setClipboard(const std::string& text) = 0;
  // Opens an address in the default browser (by exec, never through a shell); an error when
  // no browser could be opened.
  virtual Error openURL(const std::string& url) = 0;
  // A desktop notification whose click shows the window; returns at once. Nothing happens
  // where the desktop has none.
  virtual void notify(const std::string& title, const std::string& body) = 0;

  // Runs the event loop until quit(); an error when the loop could not run.
  virtual Error run() = 0;
  // Ends run(); safe from any thread, waits for nothing.
  virtual void quit() = 0;
};

}  // namespace bv
