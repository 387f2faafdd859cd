#include "shell/browser/browser_shell.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <deque>
#include <fstream>
#include <sstream>

#include "platform/random.h"
#include "shell/browser/guard.h"
#include "shell/browser/portal.h"
#include "service/signin.h"  // sameSecret
#include "shell/open.h"

namespace bv {

const std::vector<Asset>& browserRuntime();  // page/runtime.js, embedded at build time

using namespace std::chrono_literals;

namespace {

constexpr auto kPromptLimit = 10min;       // how long a folder prompt waits for its answer
constexpr size_t kBridgeBody = 64 * 1024;  // the arguments of one call

LoopbackOptions serverOptions(int port) {
  LoopbackOptions o;
  o.bodyLimit = kBridgeBody;
  o.port = port;
  return o;
}

// The clipboard text of the bridge call this thread is answering.
thread_local std::optional<std::string>* callClipboard = nullptr;

std::string base64(std::string_view in) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
  }
  if (size_t rest = in.size() - i) {
    uint32_t v = uint8_t(in[i]) << 16 | (rest > 1 ? uint8_t(in[i + 1]) << 8 : 0);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += rest > 1 ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string jsonText(const std::string& text) { return encodeJSONCompact(Json(text)); }

// Every byte but ASCII letters, digits and "-_.~" as %XX, for a header value.
std::string percentEncode(std::string_view in) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : in) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += char(c);
    else
      out += '%', out += digits[c >> 4], out += digits[c & 15];
  }
  return out;
}

void answerError(httplib::Response& res, int status, const std::string& text) {
  Json body = Json::object();
  body["error"] = text;
  res.status = status;
  res.set_content(encodeJSONCompact(body), "application/json");
}

// A relative path of plain segments, or empty.
std::string safePath(std::string path) {
  if (path.empty() || path == "/") return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  std::stringstream parts(path);
  std::string seg;
  while (std::getline(parts, seg, '/'))
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string::npos) return "";
  return path;
}

}  // namespace

struct BrowserShell::Prompt {
  std::string id;
  bool answered = false;
  std::string answer;
};

BrowserShell::BrowserShell(BrowserOptions o)
    : opts(std::move(o)),
      session(loadSession(opts.sessionFile)),
      server(serverOptions(session.port)) {}

BrowserShell::~BrowserShell() { quit(); }

Error BrowserShell::listen() {
  server.guard([this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    return allowed(req, res);
  });
  server.get("/events",
             [this](const httplib::Request&, httplib::Response& res) { tabs.open(server, res); });
  server.post(R"(/bridge/([A-Za-z]+))", [this](const httplib::Request& req,
                                               httplib::Response& res) { serveBridge(req, res); });
  server.post(R"(/prompt/([0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
    answerPrompt(req, res);
  });
  server.get("/runtime.js", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content("const siteBase = " + jsonText(opts.siteBase) + ";\n" +
                        std::string(findAsset(browserRuntime(), "runtime.js")),
                    "text/javascript; charset=utf-8");
  });
  if (opts.testHooks) serveTestHooks();
  server.get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    serveFile(req.path, res);
  });
  if (Error err = server.bind()) return err;
  port = session.port = server.port();
  saveSession(opts.sessionFile, session);  // without it the next run starts afresh
  return {};
}

std::string BrowserShell::address() const {
  return "http://127.0.0.1:" + std::to_string(port) + "/?key=" + session.secret;
}

bool BrowserShell::allowed(const httplib::Request& req, httplib::Response& res) {
  if (!ownOrigin(req.get_header_value("Origin"), port)) {
    answerError(res, 403, "forbidden");
    return false;
  }
  // The address printed at start: trade the secret for a cookie and move to a clean address.
  if (req.path == "/" && req.has_param("key")) {
    if (!sameSecret(req.get_param_value("key"), session.secret)) {
      answerError(res, 403, "forbidden");
      return false;
    }
    opener.forget();  // the redirect page did its work
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session.secret +
                                     "; Path=/; HttpOnly; SameSite=Strict");
    res.set_redirect("/", 303);
    return false;
  }
  if (!sameSecret(cookieValue(req.get_header_value("Cookie"), kSessionCookie), session.secret)) {
    answerError(res, 403, "forbidden");
    return false;
  }
  return true;
}

void BrowserShell::serveBridge(const httplib::Request& req, httplib::Response& res) {
  std::optional<Json> args = parseJSON(req.body);
  if (!args || !args->is_array())
    return answerError(res, 400, "the arguments must be a JSON array");
  std::optional<std::string> clip;
  callClipboard = &clip;
  Result<nlohmann::json> r = opts.handlers.call
                                 ? opts.handlers.call(req.matches[1], nlohmann::json(*args))
                                 : Result<nlohmann::json>(Error("nothing is bound"));
  callClipboard = nullptr;
  if (r.err) return answerError(res, 400, r.err.text());
  if (clip) res.set_header("X-Brimvale-Clipboard", percentEncode(*clip));
  res.set_content(encodeJSONCompact(Json(r.value)), "application/json");
}

void BrowserShell::serveFile(const std::string& path, httplib::Response& res) {
  std::string rel = safePath(path);
  if (rel.empty()) return answerError(res, 404, "not found");
  std::string body;
  if (!opts.frontendDir.empty()) {
    std::ifstream in(opts.frontendDir + "/" + rel, std::ios::binary);
    if (!in) return answerError(res, 404, "not found");
    body.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    if (!hasAsset(opts.assets, rel)) return answerError(res, 404, "not found");
    body = std::string(findAsset(opts.assets, rel));
  }
  if (rel == "index.html" && opts.frontendDir.empty()) res.set_header("Link", preloads());
  res.set_content(body, mediaType(rel));
}

// The page's scripts, so the browser fetches them all at once instead of import by import.
std::string BrowserShell::preloads() const {
  std::string link = "</runtime.js>; rel=modulepreload";
  for (const auto& a : opts.assets)
    if (a.path.ends_with(".js")) link += ", </" + std::string(a.path) + ">; rel=modulepreload";
  return link;
}

void BrowserShell::answerPrompt(const httplib::Request& req, httplib::Response& res) {
  std::optional<Json> v = parseJSON(req.body);
  std::string answer = v && v->is_string() ? v->get<std::string>() : "";
  {
    std::lock_guard lk(mu);
    for (auto& p : prompts)
      if (p->id == req.matches[1]) p->answered = true, p->answer = answer;
  }
  cv.notify_all();
  res.set_content("null", "application/json");
}

void BrowserShell::serveTestHooks() {
  server.post("/_test/drop", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<Json> v = parseJSON(req.body);
    std::vector<std::string> paths;
    if (v && v->is_object() && v->contains("paths") && (*v)["paths"].is_array())
      for (const Json& p : (*v)["paths"])
        if (p.is_string()) paths.push_back(p.get<std::string>());
    if (opts.handlers.dropped) opts.handlers.dropped(paths);
    res.set_content("null", "application/json");
  });
  server.get("/_test/state", [this](const httplib::Request&, httplib::Response& res) {
    Json s = Json::object();
    std::lock_guard lk(mu);
    s["opened"] = opened;
    s["shown"] = shown;
    s["tabs"] = tabs.count();
    s["title"] = titleText;
    res.set_content(encodeJSONCompact(s), "application/json");
  });
}

Error BrowserShell::openOutside(const std::string& url) {
  if (!opts.testHooks) return opener.open(url);
  std::lock_guard lk(mu);
  opened.push_back(url);
  return {};
}

// A tab cannot be brought forward from here; the page asks its browser to focus it, and
// without a tab a new one is opened.
void BrowserShell::showWindow() {
  {
    std::lock_guard lk(mu);
    ++shown;
  }
  if (tabs.live() > 0)
    tabs.send("show", "null");
  else
    (void)openOutside(address());  // the address is on the terminal too
}

void BrowserShell::hideWindow() {}

void BrowserShell::setTrayIcon(const std::string& png) {
  tabs.keep("icon", jsonText("data:image/png;base64," + base64(png)));
}

void BrowserShell::setTrayTooltip(const std::string& text) {
  {
    std::lock_guard lk(mu);
    if (titleText == text) return;
    titleText = text;
  }
  tabs.keep("title", jsonText(text));
}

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
  // The page asks with the browser's prompt dialog; an empty answer is a cancel.
  auto p = std::make_shared<Prompt>();
  {
    std::lock_guard lk(mu);
    p->id = std::to_string(++nextPrompt);
    prompts.push_back(p);
  }
  Json ask = Json::object();
  ask["id"] = p->id;
  ask["title"] = title;
  tabs.send("prompt", encodeJSONCompact(ask), true);
  std::unique_lock lk(mu);
  cv.wait_for(lk, kPromptLimit, [&] { return p->answered || quitting; });
  prompts.remove(p);
  if (!p->answered || p->answer.empty()) return std::nullopt;
  return p->answer;
}

bool BrowserShell::setClipboard(const std::string& text) {
  if (!callClipboard) return false;  // only a page's call can hand text to the page
  *callClipboard = text;
  return true;
}

// A new tab, opened by the page; without one, by the desktop.
Error BrowserShell::openURL(const std::string& url) {
  if (tabs.live() == 0) return openOutside(url);
  if (opts.testHooks) {
    std::lock_guard lk(mu);
    opened.push_back(url);
  }
  tabs.send("openurl", jsonText(url));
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
}

}  // namespace bv
