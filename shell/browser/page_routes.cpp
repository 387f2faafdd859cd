/*
 * Serves the page and answers its calls. A bridge call parses a JSON array, runs the bound handler
 * on the request's thread and returns its result as JSON; clipboard text set during the call
 * travels back in a header through a thread-local pointer. Other GET paths are reduced to a plain
 * relative path and read from the development folder or the built-in assets.
 */
#include "shell/browser/page_routes.h"

#include <httplib.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/json.h"
#include "base/path.h"
#include "shell/browser/answer.h"
#include "shell/page_bridge.h"

namespace bv {

const std::vector<Asset>& browserRuntime();  // page/runtime.js, embedded at build time

namespace {

// The clipboard text of the bridge call this thread is answering.
thread_local std::optional<std::string>* callClipboard = nullptr;

// Every byte but ASCII letters, digits and "-_.~" as %XX, for a header value.
std::string percentEncode(std::string_view in) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum needs a non-negative value and the shift must yield 0 to 15. A space
  // becomes "%20"; "é" in UTF-8 becomes "%C3%A9".
  for (unsigned char c : in) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += char(c);
    else
      out += '%', out += digits[c >> 4], out += digits[c & 15];
  }
  return out;
}

// A relative path of plain segments, or empty.
std::string safePath(std::string path) {
  if (path.empty() || path == "/") return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  std::stringstream parts(path);
  std::string seg;
  // One bad segment rejects the whole path: "/a/../b" gives empty, and so does "//x", since just
  // one leading slash was removed. Backslashes are refused because Windows treats them as
  // separators.
  while (std::getline(parts, seg, '/'))
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string::npos) return "";
  return path;
}

}  // namespace

void PageRoutes::route(LoopbackServer& server) {
  server.post(R"(/bridge/([A-Za-z]+))", [this](const httplib::Request& req,
                                               httplib::Response& res) { serveBridge(req, res); });
  server.get("/runtime.js", [this](const httplib::Request&, httplib::Response& res) {
    // siteBase is written as JSON, so quotes in it stay inside the script's string. The constant
    // comes ahead of the two scripts joined after it.
    res.set_content("const siteBase = " + encodeJSONCompact(Json(opts.siteBase)) + ";\n" +
                        std::string(bridgeCoreScript) +
                        std::string(findAsset(browserRuntime(), "runtime.js")),
                    "text/javascript; charset=utf-8");
  });
  server.get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    serveFile(req.path, res);
  });
}

bool PageRoutes::handToPage(const std::string& text) {
  // Null unless this thread is inside serveBridge's handler call. A second text in the same call
  // replaces the first.
  if (!callClipboard) return false;
  *callClipboard = text;
  return true;
}

void PageRoutes::serveBridge(const httplib::Request& req, httplib::Response& res) {
  std::optional<Json> args = parseJSON(req.body);
  if (!args || !args->is_array())
    return answerError(res, 400, "the arguments must be a JSON array");
  std::optional<std::string> clip;
  callClipboard = &clip;
  Result<nlohmann::json> r = opts.handlers.call
                                 ? opts.handlers.call(req.matches[1], nlohmann::json(*args))
                                 : Result<nlohmann::json>(Error("nothing is bound"));
  // Cleared before clip goes out of scope; otherwise a later handToPage on this thread would write
  // through a dangling pointer.
  callClipboard = nullptr;
  if (r.err) return answerError(res, 400, r.err.text());
  // Encoded because a header value cannot hold line breaks. A failed call has already returned, so
  // its clipboard text is dropped.
  if (clip) res.set_header("X-Brimvale-Clipboard", percentEncode(*clip));
  res.set_content(encodeJSONCompact(Json(r.value)), "application/json");
}

void PageRoutes::serveFile(const std::string& path, httplib::Response& res) {
  std::string rel = safePath(path);
  if (rel.empty()) return answerError(res, 404, "not found");
  std::string body;
  if (!opts.frontendDir.empty()) {
    std::ifstream in(utf8Path(opts.frontendDir) / utf8Path(rel), std::ios::binary);
    if (!in) return answerError(res, 404, "not found");
    body.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    // Asked separately so that an empty built-in file is served instead of answered with 404.
    if (!hasAsset(opts.assets, rel)) return answerError(res, 404, "not found");
    body = std::string(findAsset(opts.assets, rel));
  }
  // Limited to built-in pages, since preloads() lists opts.assets and not the folder's files.
  if (rel == "index.html" && opts.frontendDir.empty()) res.set_header("Link", preloads());
  res.set_content(body, mediaType(rel));
}

// The page's scripts, so the browser fetches them all at once instead of import by import.
std::string PageRoutes::preloads() const {
  // With one script "app.js" the header is "</runtime.js>; rel=modulepreload, </app.js>;
  // rel=modulepreload".
  std::string link = "</runtime.js>; rel=modulepreload";
  for (const auto& a : opts.assets)
    if (a.path.ends_with(".js")) link += ", </" + std::string(a.path) + ">; rel=modulepreload";
  return link;
}

}  // namespace bv
