// The page in a browser tab, served on 127.0.0.1 and guarded by a per-run secret.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "service/loopback_server.h"
#include "shell/browser/event_streams.h"
#include "shell/browser/session.h"
#include "shell/assets.h"
#include "shell/open.h"
#include "shell/shell.h"

namespace bv {

struct BrowserOptions {
  ShellHandlers handlers;
  std::span<const Asset> assets;  // the page; index.html at the root
  std::string frontendDir;        // not empty: serve the page from this folder instead
  std::string siteBase;           // handed to the page as bridge.siteBase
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
  Error run() override;
  void quit() override;

 private:
  struct Prompt;

  bool allowed(const httplib::Request& req, httplib::Response& res);
  void serveBridge(const httplib::Request& req, httplib::Response& res);
  void serveFile(const std::string& path, httplib::Response& res);
  std::string preloads() const;
  void answerPrompt(const httplib::Request& req, httplib::Response& res);
  void serveTestHooks();
  // Opens url in the desktop's browser (recorded instead with the test hooks).
  Error openOutside(const std::string& url);

  BrowserOptions opts;
  Session session;
  LoopbackServer server;
  EventStreams tabs;
  int port = 0;
  std::atomic<bool> quitting{false};

  std::mutex mu;
  std::condition_variable cv;
  std::string titleText;  // the tray's tooltip
  std::list<std::shared_ptr<Prompt>> prompts;
  uint64_t nextPrompt = 0;
  std::vector<std::string> opened;  // with the test hooks
  int shown = 0;
  BrowserOpener opener;
};

}  // namespace bv
