// The window's inner state, shared by the files that make it, serve its page and steer it
// (Windows).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "WebView2.h"
#include "base/tasks.h"
#include "platform/windows/com_apartment.h"
#include "platform/windows/wide.h"
#include "shell/webview2/com_callback.h"
#include "shell/webview2/webview2_window.h"

namespace bv {

inline constexpr UINT kRunPosted = WM_APP + 1;
inline constexpr UINT kStartDrag = WM_APP + 4;
inline constexpr UINT_PTR kReadyTimer = 1;

// A string the web view allocated, freed when it goes out of scope.
struct CoString {
  LPWSTR p = nullptr;
  ~CoString() { CoTaskMemFree(p); }
  std::string utf8() const { return p ? narrow(p) : std::string(); }
};

// The path of an address on the page's own origin, without query or fragment; none elsewhere.
std::optional<std::string> pagePath(const std::string& uri);

using Microsoft::WRL::ComPtr;

struct WebView2Window::Impl : std::enable_shared_from_this<WebView2Window::Impl> {
  ComApartment com;  // first, as the web view needs one: released after every COM object below
  WebView2Options opt;
  HWND hwnd = nullptr;
  ComPtr<ICoreWebView2Environment> env;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  bool ready = false;  // the page's first navigation completed
  HRESULT failure = S_OK;
  std::mutex mu;
  std::deque<std::function<void()>> posted;
  TaskGroup calls;

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  void runPosted();
  HRESULT fitView();
  HRESULT environmentReady(HRESULT hr, ICoreWebView2Environment* e);
  HRESULT controllerReady(HRESULT hr, ICoreWebView2Controller* c);
  HRESULT configure();
  HRESULT addHandlers();
  void firstNavigationDone(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void received(ICoreWebView2WebMessageReceivedEventArgs* args);
  void droppedFiles(ICoreWebView2WebMessageReceivedEventArgs* args);
  void postJSON(const std::string& json);
};

}  // namespace bv
