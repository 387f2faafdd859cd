// The page in a browser tab, served on 127.0.0.1 and guarded by a secret. Its parts: the
// loopback server, the guard, the page's routes, the tabs' event streams, the folder prompts,
// the tray's stand-in and the test hooks, each its own type, put together here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "service/loopback_server.h"
#include "shell/browser/event_streams.h"
#include "shell/browser/guard.h"
#include "shell/browser/page_routes.h"
#include "shell/browser/prompts.h"
#include "shell/browser/session.h"
#include "shell/browser/tab_tray.h"
#include "shell/browser/test_hooks.h"
#include "shell/open.h"
#include "shell/notifier.h"
#include "shell/shell.h"

namespace bv {

struct BrowserOptions : PageRoutesOptions {
  // Test hooks under /_test/ (behind the same secret): deliver a drop, read what was opened.
  // With them on, no address is handed to the desktop's browser.
  bool testHooks = false;
  // Keeps the port and the secret for the next run, so a tab left open finds the host again;
  // empty: a new port and secret every run.
  std::string sessionFile;
};

class BrowserShell : public Shell {
 public:
  explicit BrowserShell(BrowserOptions o);
  ~BrowserShell() override;

  // Listens on 127.0.0.1: the last run's port when it is free, else one the system picks.
  Error listen();
  // The address to open, carrying the secret: "http://127.0.0.1:PORT/?key=SECRET".
  std::string address() const;
  // How many tabs listen for events.
  size_t connectedTabs() { return tabs.count(); }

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

 private:
  // Opens url in the desktop's browser (recorded instead with the test hooks).
  Error openOutside(const std::string& url);

  BrowserOptions opts;
  Session session;
  Guard guard;
  PageRoutes page{opts};
  EventStreams tabs;
  PromptBroker prompts;
  TabTray tray{tabs};
  TestHooks hooks;
  BrowserOpener opener;
  int port = 0;

  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> quitting{false};
  // Made at the first notification; its clicks end before the parts they use go.
  std::unique_ptr<DesktopNotifier> notifier;
  LoopbackServer server;  // last: it stops before the parts its handlers use go
};

}  // namespace bv
