// The web view that shows the page: served from a custom scheme, with the bridge's
// script messages wired to the host.
#pragma once

#include <functional>
#include <optional>
#include <string>

struct _WebKitWebView;

namespace bv {

struct PageHost {
  // A file of the page by path below its root; nullopt when there is none.
  std::function<std::optional<std::string>(const std::string& path)> asset;
  // A bridge request (JSON text); `answer` must be called once, on the UI thread.
  std::function<void(std::string request, std::function<void(std::string)> answer)> call;
  // The page asks to move the window (a press in its drag region).
  std::function<void()> move;
};

// A new web view loading the page's index.html; `host` must outlive it.
_WebKitWebView* newPageView(PageHost* host);

// Runs script in the page; the result is dropped.
void runScript(_WebKitWebView* view, const std::string& script);

}  // namespace bv
