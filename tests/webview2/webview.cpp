/*
 * Plays the runtime's side of WebView2 for tests: the environment makes a controller, the
 * controller holds a web view, and the web view raises events to the host. With a page channel a
 * navigation is sent out and its events come back through fromPage. Without one it is queued with
 * later and runs in navigate, which raises the starting event, asks the host for the document and
 * ends in navigationDone. Both paths share fetch, the filters and the handler tables. Calls from
 * the host check the thread before anything else, and queued work checks closed_ when it runs,
 * since the view may have closed in between.
 */
#include "webview.h"

namespace standin {

namespace {

// A filter's "*" stands for any run of characters.
bool matches(const wchar_t* pattern, const wchar_t* uri) {
  // A used-up pattern matches only a used-up uri, so "a" does not cover "ab".
  if (!*pattern) return !*uri;
  // The star first tries to stand for nothing, then takes one character and tries again. With
  // "a*c" and "abc", c fails against b, the star takes b, and then c matches and both strings end.
  if (*pattern == L'*') return matches(pattern + 1, uri) || (*uri && matches(pattern, uri + 1));
  // At the end of uri its zero differs from the pattern's character, so the recursion stops before
  // reading past the terminator.
  return *pattern == *uri && matches(pattern + 1, uri + 1);
}

}  // namespace

WebView* WebView::last = nullptr;

WebView::WebView(ComPtr<Environment> env)
    : Com({IID_ICoreWebView2}), env_(std::move(env)), settings_(make<Settings>()) {
  last = this;
  // The object is never freed (see Com), so the channel may hold it as it is.
  pages_ = Channel::open([this](const nlohmann::json& m) { fromPage(m); });
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** value) {
  if (!onThread()) return wrongThread();
  if (!value) return E_POINTER;
  *value = settings_.Get();
  // The pointer handed out carries its own reference, which the host releases.
  settings_->AddRef();
  return S_OK;
}

HRESULT WebView::get_Source(LPWSTR* value) {
  if (!onThread()) return wrongThread();
  if (!value) return E_POINTER;
  *value = coString(source_);
  return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  if (!onThread()) return wrongThread();
  if (!uri) return E_INVALIDARG;
  // Kept here even when a channel exists, because fetch checks this list for the page host's
  // requests as well.
  filters_.emplace_back(uri);
  if (pages_) pages_->send({{"t", "filter"}, {"uri", utf8(uri)}});
  return S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
  if (!onThread()) return wrongThread();
  if (!script) return E_INVALIDARG;
  if (pages_) pages_->send({{"t", "script"}, {"js", utf8(script)}});
  ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> d = done;
  // Completion is queued, not called from inside this method, and d keeps the handler referenced
  // until then. The id is "1" for every script, so it does not tell two scripts apart.
  if (d) later([d] { d->Invoke(S_OK, L"1"); });
  return S_OK;
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  if (!onThread()) return wrongThread();
  if (!uri) return E_INVALIDARG;
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  if (pages_) {
    pages_->send({{"t", "navigate"}, {"uri", utf8(uri)}});
    return S_OK;
  }
  // The task holds a reference to the view and its own copy of the address, since the caller's
  // string is only good for the duration of the call.
  ComPtr<WebView> self = this;
  std::wstring u = uri;
  later([self, u] { self->navigate(u); });
  return S_OK;
}

// The path without a page host. A cancelled navigation skips the fetch but still completes, with
// ok false.
void WebView::navigate(const std::wstring& uri) {
  if (closed_) return;
  ComPtr<NavigationStarting> start = make<NavigationStarting>(uri);
  starting_.raise(this, start.Get());
  bool ok = false;
  // A starting handler may have closed the view, so closed_ is read again here, and once more
  // after fetch, which also runs host code.
  if (!start->cancel && !closed_) {
    ComPtr<Response> r = fetch(uri);
    // No response counts as a failure, and so does a status outside 200 to 299, such as 304 or
    // 404.
    ok = r && r->status >= 200 && r->status < 300;
  }
  if (!closed_) navigationDone(ok, uri);
}

void WebView::navigationDone(bool ok, const std::wstring& uri) {
  // Set before the event is raised, so a completed handler that asks for the source gets the new
  // address. A failed navigation leaves the old one.
  if (ok) source_ = uri;
  ComPtr<NavigationCompleted> done = make<NavigationCompleted>(ok);
  completed_.raise(this, done.Get());
  if (ok) ++ledger().loaded;
  saveLedger();
}

namespace {

std::string readAll(IStream* s) {
  std::string out;
  // The stream's position may be anywhere when it arrives, so reading starts from the beginning. A
  // null stream or a failed seek gives an empty body.
  if (!s || FAILED(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr))) return out;
  char buf[65536];
  // Read also reports success at the end of a stream, so a count of zero is what ends the loop.
  ULONG n = 0;
  while (SUCCEEDED(s->Read(buf, sizeof buf, &n)) && n > 0) out.append(buf, n);
  return out;
}

}  // namespace

// Turns each message into the matching host event by its "t"; an unknown kind is ignored.
// "starting" and "request" carry an id that goes back in the reply, so the page host can pair the
// two.
void WebView::fromPage(const nlohmann::json& m) {
  if (closed_) return;
  std::string t = m.value("t", "");
  std::wstring uri = utf16(m.value("uri", ""));
  if (t == "starting") {
    ComPtr<NavigationStarting> args = make<NavigationStarting>(uri);
    // Handlers run inside raise, so their choice in args->cancel is known when the reply is built.
    starting_.raise(this, args.Get());
    pages_->send({{"t", "started"}, {"id", m["id"]}, {"cancel", args->cancel}});
  } else if (t == "request") {
    ComPtr<Response> r = fetch(uri);
    // The reply goes out even without a response. It then has only the id and no status, which
    // tells the page host that the host did not answer.
    nlohmann::json reply = {{"t", "response"}, {"id", m["id"]}};
    if (r) {
      reply["status"] = r->status;
      reply["headers"] = utf8(r->headers);
      // The body may hold any bytes, which JSON text cannot carry directly.
      reply["body"] = base64(readAll(r->content.Get()));
    }
    pages_->send(reply);
  } else if (t == "completed") {
    navigationDone(m.value("ok", false), uri);
  } else if (t == "message") {
    std::vector<std::wstring> files;
    for (const auto& f : m.value("files", nlohmann::json::array())) files.push_back(utf16(f));
    ComPtr<MessageReceived> args =
        make<MessageReceived>(utf16(m.value("source", "")), utf16(m.value("json", "")), files);
    message_.raise(this, static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.Get()));
  } else if (t == "newWindow") {
    ComPtr<NewWindowRequested> args = make<NewWindowRequested>(uri);
    newWindow_.raise(this, args.Get());
  }
}

ComPtr<Response> WebView::fetch(const std::wstring& uri) {
  bool covered = false;
  for (const std::wstring& f : filters_) covered = covered || matches(f.c_str(), uri.c_str());
  // The host is not asked about an address outside its filters, so with no filters added every
  // fetch gives none.
  if (!covered) return nullptr;
  ComPtr<ResourceRequested> args = make<ResourceRequested>(uri);
  resource_.raise(this, args.Get());
  // The cast is unchecked: the host must answer with an object from CreateWebResourceResponse. It
  // stays null when no handler set a response.
  return static_cast<Response*>(args->response.Get());
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
  if (!onThread()) return wrongThread();
  if (!json) return E_INVALIDARG;
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  // Counted with or without a page host, so tests can see posts that no page receives.
  ++ledger().hostMessages;
  if (pages_) pages_->send({{"t", "post"}, {"json", utf8(json)}});
  return S_OK;
}

void WebView::pageMessage(std::wstring json, std::vector<std::wstring> files) {
  ComPtr<WebView> self = this;
  later([self, json, files] {
    if (self->closed_) return;
    // source_ is read when the task runs, so the message carries the address current at delivery.
    ComPtr<MessageReceived> args = make<MessageReceived>(self->source_, json, files);
    self->message_.raise(self.Get(),
                         static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.Get()));
  });
}

void WebView::pageOpens(std::wstring uri) {
  ComPtr<WebView> self = this;
  later([self, uri] {
    if (self->closed_) return;
    ComPtr<NewWindowRequested> args = make<NewWindowRequested>(uri);
    self->newWindow_.raise(self.Get(), args.Get());
  });
}

// closed_ is set first, and the handlers' references are dropped last. A raise already under way
// works on its own copy of the handlers and still finishes it. A second call finds everything
// empty.
void WebView::close() {
  closed_ = true;
  pages_.reset();
  starting_.clear();
  completed_.clear();
  resource_.clear();
  message_.clear();
  newWindow_.clear();
}

// Covers a host that lets go without closing. The object itself stays in memory, so its references
// to settings and environment must be dropped here.
void WebView::released() {
  close();
  settings_.Reset();
  env_.Reset();
}

// The thread check comes before closed_ is read, so a call from another thread is reported as such
// even after Close.
HRESULT Controller::usable() const {
  if (!onThread()) return wrongThread();
  return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
}

HRESULT Controller::get_IsVisible(BOOL* value) {
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (!value) return E_POINTER;
  *value = visible_;
  return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL value) {
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  visible_ = value != FALSE;
  return S_OK;
}

HRESULT Controller::get_Bounds(RECT* value) {
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (!value) return E_POINTER;
  *value = bounds_;
  return S_OK;
}

HRESULT Controller::put_Bounds(RECT value) {
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  bounds_ = value;
  return S_OK;
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) {
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  ++ledger().focused;
  saveLedger();
  return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* value) {
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (!value) return E_POINTER;
  *value = parent_;
  return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  ++ledger().positionChanges;
  saveLedger();
  return S_OK;
}

HRESULT Controller::Close() {
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  closed_ = true;
  // The view may outlive the controller in the host's hands, so it is closed explicitly. A second
  // Close stops at usable with ERROR_INVALID_STATE.
  view_->close();
  return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** value) {
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (!value) return E_POINTER;
  *value = view_.Get();
  view_->AddRef();
  return S_OK;
}

HRESULT Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) {
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  if (!value) return E_POINTER;
  *value = background_;
  return S_OK;
}

HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) {
  if (HRESULT hr = usable(); FAILED(hr)) return hr;
  background_ = value;
  return S_OK;
}

void Controller::released() {
  // Closes the view even if the host still holds a reference to it.
  if (view_) view_->close();
  view_.Reset();
}

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  if (!onThread()) return wrongThread();
  if (!done) return E_POINTER;
  if (!IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> d = done;
  ComPtr<Environment> self = this;
  // The controller and view are made only when the task runs. c gives up its reference after
  // Invoke, so the handler must take its own to keep the controller.
  later([d, self, parent] {
    ComPtr<Controller> c = make<Controller>(parent, make<WebView>(self));
    d->Invoke(S_OK, c.Get());
  });
  return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  if (!onThread()) return wrongThread();
  // Null reason and headers become empty strings, and Detach passes the new object's reference to
  // the caller without releasing it.
  if (!response) return E_POINTER;
  *response =
      make<Response>(content, status, reason ? reason : L"", headers ? headers : L"").Detach();
  return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* value) {
  if (!onThread()) return wrongThread();
  if (!value) return E_POINTER;
  *value = coString(kVersion);
  return S_OK;
}

}  // namespace standin
