#include "shell/browser/browser_shell.h"

#include <httplib.h>

#include "base/json.h"
#include "shell/browser/portal.h"

namespace bv {

namespace {

constexpr size_t kBridgeBody = 64 * 1024;  // the arguments of one call

LoopbackOptions serverOptions(int port) {
  LoopbackOptions o;
  o.bodyLimit = kBridgeBody;
  o.port = port;
  return o;
}

}  // namespace

BrowserShell::BrowserShell(BrowserOptions o)
    : opts(std::move(o)),
      session(loadSession(opts.sessionFile)),
      guard(session.secret),
      server(serverOptions(session.port)) {}

BrowserShell::~BrowserShell() {
  quit();
  server.stop();
}

Error BrowserShell::listen() {
  // Once the browser brought the secret, the redirect page that carried it goes.
  server.guard([this](const httplib::Request& req, httplib::Response& res) {
    return guard.check(req, res, port, [this] { opener.forget(); });
  });
  server.get("/events",
             [this](const httplib::Request&, httplib::Response& res) { tabs.open(server, res); });
  prompts.route(server);
  if (opts.testHooks) hooks.route(server, opts.handlers.dropped, tabs, tray);
  page.route(server);
  if (Error err = server.bind()) return err;
  port = session.port = server.port();
  saveSession(opts.sessionFile, session);  // without it the next run starts afresh
  return {};
}

std::string BrowserShell::address() const {
  return "http://127.0.0.1:" + std::to_string(port) + "/?key=" + guard.secret();
}

Error BrowserShell::openOutside(const std::string& url) {
  if (!opts.testHooks) return opener.open(url);
  hooks.opened(url);
  return {};
}

void BrowserShell::notify(const std::string& title, const std::string& body) {
  std::lock_guard lk(mu);
  if (!notifier) notifier = std::make_unique<DesktopNotifier>([this] { showWindow(); });
  notifier->post(title, body);
}

// A tab cannot be brought forward from here; the page asks its browser to focus it, and
// without a tab a new one is opened.
void BrowserShell::showWindow() {
  hooks.shown();
  if (tabs.live() > 0)
    tabs.send("show", "null");
  else
    (void)openOutside(address());  // the address is on the terminal too
}

void BrowserShell::hideWindow() {}

void BrowserShell::setTrayIcon(const std::string& png) { tray.setIcon(png); }

void BrowserShell::setTrayTooltip(const std::string& text) { tray.setTooltip(text); }

// The last view goes to a tab as soon as it connects.
void BrowserShell::emitEvent(const std::string& name, const nlohmann::json& value) {
  std::string data = encodeJSONCompact(Json(value));
  if (name == "view")
    tabs.keep(name, data);
  else
    tabs.send(name, data);
}

std::optional<std::string> BrowserShell::chooseFolder(const std::string& title) {
  PortalAnswer portal = portalChooseFolder(title, quitting);
  if (portal.answered) return portal.path;
  if (connectedTabs() == 0) return std::nullopt;
  return prompts.ask(tabs, title);
}

// The page does the copy. Within a page's call the text goes with its answer, while the page
// still holds the click; from any other thread it goes to the open tabs as an event.
bool BrowserShell::setClipboard(const std::string& text) {
  if (PageRoutes::handToPage(text)) return true;
  if (tabs.live() == 0) return false;
  tabs.send("clipboard", encodeJSONCompact(Json(text)));
  return true;
}

// A new tab, opened by the page; without one, by the desktop.
Error BrowserShell::openURL(const std::string& url) {
  if (tabs.live() == 0) return openOutside(url);
  if (opts.testHooks) hooks.opened(url);
  tabs.send("openurl", encodeJSONCompact(Json(url)));
  return {};
}

Error BrowserShell::run() {
  if (port <= 0) return Error("the browser host is not listening");
  if (Error err = server.start()) return err;
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return quitting.load(); });
  }
  server.stop();
  return {};
}

void BrowserShell::quit() {
  {
    std::lock_guard lk(mu);
    quitting = true;
  }
  cv.notify_all();
  tabs.close();
  prompts.close();
}

}  // namespace bv
