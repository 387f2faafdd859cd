// The page in a WebView2 web view inside a small popup window (Windows).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "shell/webview2/messages.h"

namespace bv {

// The private address the page is served from; a secure context, never on the network.
inline constexpr const char* kPageOrigin = "https://uploader.brimvale.invalid";

struct WebView2Options {
  // The page's files by path ("/index.html", "/runtime.js"); none for an unknown path.
  std::function<std::optional<PageAsset>(const std::string& path)> asset;
  PageCall call;  // runs on a task of the window, never on the UI thread
  std::function<void(std::vector<std::string> paths)> dropped;
  std::function<void(const std::string& url)> openExternal;
  std::wstring userDataFolder;
  UINT readyLimitMs = 30000;  // from the start until the page is shown
};

// The page's runtime script as written (built in).
extern const std::string_view webview2RuntimeSource;

// The installed runtime's version through the SDK's loader; empty when there is none.
std::wstring webView2RuntimeVersion();

class WebView2Window {
 public:
  // Makes the hidden window and its web view, running the message loop until the web view is
  // ready; an error when the runtime or the web view cannot be had.
  static Result<std::unique_ptr<WebView2Window>> create(WebView2Options opt);
  ~WebView2Window();
  WebView2Window(const WebView2Window&) = delete;
  WebView2Window& operator=(const WebView2Window&) = delete;

  HWND hwnd() const { return hwnd_; }

  // UI thread only.
  void showAt(int x, int y);
  void hide();
  bool visible() const;

  // Any thread: fn runs on the UI thread.
  void post(std::function<void()> fn);
  void emitEvent(const std::string& name, const nlohmann::json& value);

  struct Impl;
  // The hidden popup that holds the web view, sized for the system's DPI; closing it hides it.
  // Without impl it is the bare window.
  static HWND createHostWindow(Impl* impl);

 private:
  WebView2Window() = default;
  HWND hwnd_ = nullptr;
  std::shared_ptr<Impl> impl_;
};

}  // namespace bv
