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

constexpr auto kPing = 10s;                // keeps a stream's end from going unnoticed
constexpr auto kPromptLimit = 10min;       // how long a folder prompt waits for its answer
constexpr size_t kBridgeBody = 64 * 1024;  // the arguments of one call
constexpr size_t kStreamLimit = 8;         // open event streams; a newer one closes the oldest

LoopbackOptions serverOptions() {
  LoopbackOptions o;
  o.bodyLimit = kBridgeBody;
  return o;
}

// The clipboard text of the bridge call this thread is answering.
thread_local std::optional<std::string>* callClipboard = nullptr;

std::string hex(const unsigned char* b, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) out += digits[b[i] >> 4], out += digits[b[i] & 15];
  return out;
}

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

struct BrowserShell::Stream {
  std::deque<std::string> queue;  // whole event texts
  bool closed = false;            // pushed out by newer streams
};

struct BrowserShell::Prompt {
  std::string id;
  bool answered = false;
  std::string answer;
};

BrowserShell::BrowserShell(BrowserOptions o) : opts(std::move(o)), server(serverOptions()) {
  unsigned char b[32];
  if (secureRandom(b, sizeof b)) std::abort();  // nothing sound to fall back on
  secret = hex(b, sizeof b);
}

BrowserShell::~BrowserShell() { quit(); }

Error BrowserShell::listen() {
  server.guard([this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    return allowed(req, res);
  });
  server.get("/events",
             [this](const httplib::Request&, httplib::Response& res) { serveEvents(res); });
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
  port = server.port();
  return {};
}

std::string BrowserShell::address() const {
  return "http://127.0.0.1:" + std::to_string(port) + "/?key=" + secret;
}

bool BrowserShell::allowed(const httplib::Request& req, httplib::Response& res) {
  if (!ownOrigin(req.get_header_value("Origin"), port)) {
    answerError(res, 403, "forbidden");
    return false;
  }
  // The address printed at start: trade the secret for a cookie and move to a clean address.
  if (req.path == "/" && req.has_param("key")) {
    if (!sameSecret(req.get_param_value("key"), secret)) {
      answerError(res, 403, "forbidden");
      return false;
    }
    opener.forget();  // the redirect page did its work
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + secret +
                                     "; Path=/; HttpOnly; SameSite=Strict");
    res.set_redirect("/", 303);
    return false;
  }
  if (!sameSecret(cookieValue(req.get_header_value("Cookie"), kSessionCookie), secret)) {
    answerError(res, 403, "forbidden");
    return false;
  }
  return true;
}

void BrowserShell::serveEvents(httplib::Response& res) {
  auto stream = std::make_shared<Stream>();
  {
    std::lock_guard lk(mu);
    if (!iconData.empty())
      stream->queue.push_back("event: icon\ndata: " + jsonText(iconData) + "\n\n");
    if (!titleText.empty())
      stream->queue.push_back("event: title\ndata: " + jsonText(titleText) + "\n\n");
    streams.push_back(stream);
    if (streams.size() > kStreamLimit) {
      streams.front()->closed = true;
      streams.pop_front();
    }
  }
  cv.notify_all();
  res.set_header("X-Accel-Buffering", "no");
  server.stream(
      res, "text/event-stream",
      [this, stream](httplib::DataSink& sink) { return nextEvents(*stream, sink); },
      [this, stream] {
        std::lock_guard lk(mu);
        streams.remove(stream);
      });
}

// Waits for the stream's next events (or a ping's time) and writes them.
bool BrowserShell::nextEvents(Stream& stream, httplib::DataSink& sink) {
  std::string out;
  {
    std::unique_lock lk(mu);
    cv.wait_for(lk, kPing, [&] { return !stream.queue.empty() || stream.closed || quitting; });
    if (quitting || stream.closed) return false;
    for (auto& e : stream.queue) out += e;
    stream.queue.clear();
  }
  if (out.empty()) out = ": ping\n\n";
  return sink.write(out.data(), out.size());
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
    s["tabs"] = streams.size();
    s["title"] = titleText;
    res.set_content(encodeJSONCompact(s), "application/json");
  });
}

void BrowserShell::send(const std::string& name, const std::string& data, bool newestOnly) {
  std::string text = "event: " + name + "\ndata: " + data + "\n\n";
  {
    std::lock_guard lk(mu);
    if (newestOnly) {
      if (!streams.empty()) streams.back()->queue.push_back(text);
    } else {
      for (auto& s : streams) s->queue.push_back(text);
    }
  }
  cv.notify_all();
}

size_t BrowserShell::connectedTabs() {
  std::lock_guard lk(mu);
  return streams.size();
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
  if (connectedTabs() > 0)
    send("show", "null");
  else
    (void)openOutside(address());  // the address is on the terminal too
}

void BrowserShell::hideWindow() {}

void BrowserShell::setTrayIcon(const std::string& png) {
  std::string href = "data:image/png;base64," + base64(png);
  {
    std::lock_guard lk(mu);
    iconData = href;
  }
  send("icon", jsonText(href));
}

void BrowserShell::setTrayTooltip(const std::string& text) {
  {
    std::lock_guard lk(mu);
    if (titleText == text) return;
    titleText = text;
  }
  send("title", jsonText(text));
}

void BrowserShell::emitEvent(const std::string& name, const nlohmann::json& value) {
  send(name, encodeJSONCompact(Json(value)));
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
  send("prompt", encodeJSONCompact(ask), true);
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
  if (connectedTabs() == 0) return openOutside(url);
  if (opts.testHooks) {
    std::lock_guard lk(mu);
    opened.push_back(url);
  }
  send("openurl", jsonText(url));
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
}

}  // namespace bv
