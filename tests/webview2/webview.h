// The stand-in environment, controller and web view. Without a page host (BRIMVALE_WEBVIEW2_PAGES
// unset) a navigation fetches the document through the host's WebResourceRequested answer and
// completes by its status; the page itself does not run.
#pragma once

#include <map>

#include "channel.h"
#include "objects.h"

namespace standin {

// Handlers of one event, each held until removed or until the web view is closed.
template <class Handler>
class Event {
 public:
  HRESULT add(Handler* h, EventRegistrationToken* token) {
    if (!onThread()) return wrongThread();
    if (!h || !token) return E_POINTER;
    // Tokens start at 1 and are not reused, even after clear, since last_ only grows. A handler
    // added twice gets two tokens and is called twice.
    token->value = ++last_;
    handlers_[token->value] = h;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    if (!onThread()) return wrongThread();
    // An unknown or already removed token erases nothing and still returns S_OK.
    handlers_.erase(token.value);
    return S_OK;
  }
  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    // The copy also holds a reference to each handler for the length of the loop. A handler
    // removed by an earlier one is still called this time, and one added during the loop waits for
    // the next raise.
    std::map<INT64, ComPtr<Handler>> now = handlers_;  // a handler may remove itself
    // Runs in the order the handlers were added, because the map is sorted by token. What a
    // handler returns is ignored, so a failure does not stop the others.
    for (auto& [_, h] : now) h->Invoke(sender, args);
  }
  void clear() { handlers_.clear(); }

 private:
  INT64 last_ = 0;
  std::map<INT64, ComPtr<Handler>> handlers_;
};

// Needed ahead of its definition because the two classes refer to each other: a web view holds its
// environment, and the environment makes web views.
class Environment;

// One web view, open from construction until close, after which closed_ stays true. Its controller
// holds it, and so do queued tasks and the host through their own references.
class WebView final : public Com<StubICoreWebView2> {
 public:
  explicit WebView(ComPtr<Environment> env);

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override;
  // Success means only that the navigation was accepted. The outcome arrives later through the
  // NavigationCompleted event.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  // The context is ignored: a filter covers its addresses for every kind of resource.
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  // done may be null, in which case nothing is reported back. Without a page host the script is
  // not kept, yet the call succeeds.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override;
  // This and the other add and remove methods leave the thread and null checks to Event. They do
  // not look at closed_.
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return starting_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    return starting_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return completed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
    return completed_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return resource_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return resource_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return message_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return message_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return newWindow_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return newWindow_.remove(t);
  }

  // What the page does, raised from the message loop.
  void pageMessage(std::wstring json, std::vector<std::wstring> files);
  void pageOpens(std::wstring uri);  // a link that asks for a new window
  // Called by Controller::Close and again when either object is released, so it must bear repeated
  // calls.
  void close();

  static WebView* last;  // the newest web view, for the page's side of the tests

 protected:
  // Breaks the links to the environment and settings, which would otherwise stay referenced by an
  // object that is never freed.
  void released() override;

 private:
  // The host's answer for uri when a filter covers it; none otherwise.
  ComPtr<Response> fetch(const std::wstring& uri);
  // Used only without a page host; with one, fromPage raises the same events as the news arrives.
  void navigate(const std::wstring& uri);
  void fromPage(const nlohmann::json& m);  // the page host's news, on the environment's thread
  // The shared end of both navigation paths: raises the completed event and counts a successful
  // load.
  void navigationDone(bool ok, const std::wstring& uri);

  // Keeps the environment referenced for as long as the view is in use, even if the host has let
  // go of it.
  ComPtr<Environment> env_;
  ComPtr<Settings> settings_;
  std::unique_ptr<Channel> pages_;  // none: the document is fetched but not run
  // Only ever added to; an address is covered when at least one entry matches.
  std::vector<std::wstring> filters_;
  // Changes only when a navigation succeeds.
  std::wstring source_ = L"about:blank";
  bool closed_ = false;
  Event<ICoreWebView2NavigationStartingEventHandler> starting_;
  Event<ICoreWebView2NavigationCompletedEventHandler> completed_;
  Event<ICoreWebView2WebResourceRequestedEventHandler> resource_;
  Event<ICoreWebView2WebMessageReceivedEventHandler> message_;
  Event<ICoreWebView2NewWindowRequestedEventHandler> newWindow_;
};

// Holds the view and the window state the host sets. Bounds, visibility and colour are only
// remembered and read back; they are not applied to a window.
class Controller final : public Com<StubICoreWebView2Controller2> {
 public:
  Controller(HWND parent, ComPtr<WebView> view)
      : Com({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}),
        parent_(parent),
        view_(std::move(view)) {}

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override;
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override;

 protected:
  void released() override;

 private:
  // Every host call on the controller starts here, so the wrong thread or a closed controller is
  // reported before arguments are looked at.
  HRESULT usable() const;

  HWND parent_;
  // Stays set after Close and is dropped only in released, so it is closed_ that keeps the host
  // from getting a closed view.
  ComPtr<WebView> view_;
  RECT bounds_{};
  bool visible_ = true;
  // Separate from the view's own flag: Close sets both, while closing the view alone leaves the
  // controller usable.
  bool closed_ = false;
  // Opaque white until the host sets another colour.
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
};

// Keeps no state of its own. Each web view it creates holds a reference back to it, so it outlasts
// the host's own reference while views are in use.
class Environment final : public Com<StubICoreWebView2Environment> {
 public:
  Environment() : Com({IID_ICoreWebView2Environment}) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* value) override;
};

// The version the stand-in reports.
inline constexpr const wchar_t* kVersion = L"120.0.0.0 (stand-in)";

}  // namespace standin
