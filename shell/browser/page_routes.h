// The page's own routes on the browser host: the bridge's calls, the runtime script and the
// page's files (built in, or from a folder during development).
#pragma once

#include <string>

#include "service/loopback_server.h"
#include "shell/assets.h"
#include "shell/shell.h"

namespace bv {

struct PageRoutesOptions {
  ShellHandlers handlers;
  std::span<const Asset> assets;  // the page; index.html at the root
  std::string frontendDir;        // not empty: serve the page from this folder instead
  std::string siteBase;           // handed to the page as bridge.siteBase
};

class PageRoutes {
 public:
  explicit PageRoutes(const PageRoutesOptions& o) : opts(o) {}
  // Adds the routes; the files' takes every GET path not routed before it, so this comes last.
  void route(LoopbackServer& server);
  // Hands text to the page whose call this thread answers; false outside a page's call.
  static bool handToPage(const std::string& text);

 private:
  void serveBridge(const httplib::Request& req, httplib::Response& res);
  void serveFile(const std::string& path, httplib::Response& res);
  std::string preloads() const;

  const PageRoutesOptions& opts;
};

}  // namespace bv
