#include "shell/webview2/webview2_window.h"

#include <shlwapi.h>

#include <deque>
#include <mutex>

#include "WebView2.h"
#include "base/tasks.h"
#include "shell/webview2/com_callback.h"
#include "platform/windows/wide.h"

namespace bv {

using Microsoft::WRL::ComPtr;

namespace {

constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT_PTR kReadyTimer = 1;
constexpr UINT kReadyLimitMs = 30000;
constexpr int kWidth = 400, kHeight = 640;
const wchar_t kClassName[] = L"BrimvaleUploaderWindow";

// A string the web view allocated, freed when it goes out of scope.
struct CoString {
  LPWSTR p = nullptr;
  ~CoString() { CoTaskMemFree(p); }
  std::string utf8() const { return p ? narrow(p) : std::string(); }
};

// A function of a loaded library; void(*)() is the type GCC lets any function pointer pass through.
template <class F>
F procOf(HMODULE dll, const char* name) {
  return dll ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)))
             : nullptr;
}

// The SDK's loader beside the program.
struct Loader {
  HMODULE dll = LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                               LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  decltype(&GetAvailableCoreWebView2BrowserVersionString) version =
      procOf<decltype(version)>(dll, "GetAvailableCoreWebView2BrowserVersionString");
  decltype(&CreateCoreWebView2EnvironmentWithOptions) createEnvironment =
      procOf<decltype(createEnvironment)>(dll, "CreateCoreWebView2EnvironmentWithOptions");
};

const Loader& loader() {
  static const Loader l;
  return l;
}

// The path of an address on the page's own origin, without query or fragment; none elsewhere.
std::optional<std::string> pagePath(const std::string& uri) {
  std::string origin = kPageOrigin;
  if (uri.compare(0, origin.size(), origin) != 0) return std::nullopt;
  std::string rest = uri.substr(origin.size());
  if (rest.empty()) return "/";
  if (rest[0] != '/') return std::nullopt;  // e.g. "https://uploader.brimvale.invalid.evil"
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

std::wstring webView2RuntimeVersion() {
  if (!loader().version) return {};
  CoString v;
  if (FAILED(loader().version(nullptr, &v.p)) || !v.p) return {};
  return v.p;
}

struct WebView2Window::Impl {
  WebView2Options opt;
  HWND hwnd = nullptr;
  ComPtr<ICoreWebView2Environment> env;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  bool ready = false;
  HRESULT failure = S_OK;
  std::mutex mu;
  std::deque<std::function<void()>> posted;
  TaskGroup calls;

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  void runPosted();
  void fitView();
  HRESULT environmentReady(HRESULT hr, ICoreWebView2Environment* e);
  HRESULT controllerReady(HRESULT hr, ICoreWebView2Controller* c);
  void configure();
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void received(ICoreWebView2WebMessageReceivedEventArgs* args);
  void droppedFiles(ICoreWebView2WebMessageReceivedEventArgs* args);
  void postJSON(const std::string& json);
};

LRESULT CALLBACK WebView2Window::Impl::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      break;
    }
    case WM_CLOSE:  // closing only hides; the program lives in the tray
      ShowWindow(h, SW_HIDE);
      return 0;
    case WM_SIZE:
      if (self) self->fitView();
      return 0;
    case WM_DPICHANGED: {
      auto* r = reinterpret_cast<RECT*>(lp);
      SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_TIMER:
      if (self && wp == kReadyTimer && !self->ready)
        self->failure = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
      KillTimer(h, kReadyTimer);
      return 0;
    case kRunPosted:
      if (self) self->runPosted();
      return 0;
    default: break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

void WebView2Window::Impl::runPosted() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu);
      if (posted.empty()) return;
      fn = std::move(posted.front());
      posted.pop_front();
    }
    fn();
  }
}

void WebView2Window::Impl::fitView() {
  if (!controller) return;
  RECT r;
  GetClientRect(hwnd, &r);
  controller->put_Bounds(r);
}

HRESULT WebView2Window::Impl::environmentReady(HRESULT hr, ICoreWebView2Environment* e) {
  if (FAILED(hr) || !e) {
    failure = FAILED(hr) ? hr : E_FAIL;
    return S_OK;
  }
  env = e;
  hr = env->CreateCoreWebView2Controller(
      hwnd,
      ComCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                  ICoreWebView2Controller*>::
          make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               [this](HRESULT r, ICoreWebView2Controller* c) { return controllerReady(r, c); })
              .Get());
  if (FAILED(hr)) failure = hr;
  return S_OK;
}

HRESULT WebView2Window::Impl::controllerReady(HRESULT hr, ICoreWebView2Controller* c) {
  if (FAILED(hr) || !c || FAILED(c->get_CoreWebView2(&view))) {
    failure = FAILED(hr) ? hr : E_FAIL;
    return S_OK;
  }
  controller = c;
  configure();
  fitView();
  view->Navigate(wide(std::string(kPageOrigin) + "/index.html").c_str());
  ready = true;
  return S_OK;
}

void WebView2Window::Impl::configure() {
  ComPtr<ICoreWebView2Controller2> c2;
  if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller2,
                                           reinterpret_cast<void**>(c2.GetAddressOf())))) {
    c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 255, 255, 255});
  }
  ComPtr<ICoreWebView2Settings> s;
  if (SUCCEEDED(view->get_Settings(&s))) {
    s->put_AreDevToolsEnabled(FALSE);
    s->put_AreDefaultContextMenusEnabled(FALSE);
    s->put_IsZoomControlEnabled(FALSE);
    s->put_IsStatusBarEnabled(FALSE);
    ComPtr<ICoreWebView2Settings3> s3;
    if (SUCCEEDED(s->QueryInterface(IID_ICoreWebView2Settings3,
                                    reinterpret_cast<void**>(s3.GetAddressOf())))) {
      s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
  }

  EventRegistrationToken token;
  view->AddWebResourceRequestedFilter(wide(std::string(kPageOrigin) + "/*").c_str(),
                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      ComCallback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                  ICoreWebView2WebResourceRequestedEventArgs*>::
          make(IID_ICoreWebView2WebResourceRequestedEventHandler,
               [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) {
                 serve(a);
                 return S_OK;
               })
              .Get(),
      &token);
  view->add_WebMessageReceived(
      ComCallback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                  ICoreWebView2WebMessageReceivedEventArgs*>::
          make(IID_ICoreWebView2WebMessageReceivedEventHandler,
               [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) {
                 received(a);
                 return S_OK;
               })
              .Get(),
      &token);
  // Nothing but the page opens inside the window; other addresses go to the browser.
  view->add_NavigationStarting(
      ComCallback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                  ICoreWebView2NavigationStartingEventArgs*>::
          make(IID_ICoreWebView2NavigationStartingEventHandler,
               [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
                 CoString uri;
                 if (SUCCEEDED(a->get_Uri(&uri.p)) && !pagePath(uri.utf8())) {
                   a->put_Cancel(TRUE);
                   if (opt.openExternal) opt.openExternal(uri.utf8());
                 }
                 return S_OK;
               })
              .Get(),
      &token);
  view->add_NewWindowRequested(
      ComCallback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                  ICoreWebView2NewWindowRequestedEventArgs*>::
          make(IID_ICoreWebView2NewWindowRequestedEventHandler,
               [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
                 a->put_Handled(TRUE);
                 CoString uri;
                 if (SUCCEEDED(a->get_Uri(&uri.p)) && opt.openExternal)
                   opt.openExternal(uri.utf8());
                 return S_OK;
               })
              .Get(),
      &token);
}

void WebView2Window::Impl::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> req;
  CoString uri;
  if (FAILED(args->get_Request(&req)) || FAILED(req->get_Uri(&uri.p))) return;
  std::optional<std::string> path = pagePath(uri.utf8());
  std::optional<PageAsset> asset = path ? opt.asset(*path) : std::nullopt;
  std::string body = asset ? asset->body : std::string();
  ComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), UINT(body.size())));
  std::wstring headers =
      asset ? wide("Content-Type: " + asset->contentType + "\r\nCache-Control: no-store")
            : L"Content-Type: text/plain";
  ComPtr<ICoreWebView2WebResourceResponse> resp;
  if (SUCCEEDED(env->CreateWebResourceResponse(
          stream.Get(), asset ? 200 : 404, asset ? L"OK" : L"Not Found", headers.c_str(), &resp))) {
    args->put_Response(resp.Get());
  }
}

void WebView2Window::Impl::received(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString source, json;
  // Only the page itself may speak to the host.
  if (FAILED(args->get_Source(&source.p)) || !pagePath(source.utf8())) return;
  if (FAILED(args->get_WebMessageAsJson(&json.p))) return;
  PageMessage m = parsePageMessage(json.utf8());
  switch (m.kind) {
    case PageMessage::Kind::Call:
    case PageMessage::Kind::BadCall:
      calls.spawn([this, m] {
        std::string reply = answerCall(m, opt.call);
        std::lock_guard lk(mu);
        posted.push_back([this, reply] { postJSON(reply); });
        PostMessageW(hwnd, kRunPosted, 0, 0);
      });
      break;
    case PageMessage::Kind::Drag:
      ReleaseCapture();
      SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      break;
    case PageMessage::Kind::Drop: droppedFiles(args); break;
    case PageMessage::Kind::Unknown: break;
  }
}

void WebView2Window::Impl::droppedFiles(ICoreWebView2WebMessageReceivedEventArgs* args) {
  ComPtr<ICoreWebView2WebMessageReceivedEventArgs2> a2;
  ComPtr<ICoreWebView2ObjectCollectionView> objects;
  UINT32 n = 0;
  if (FAILED(args->QueryInterface(IID_ICoreWebView2WebMessageReceivedEventArgs2,
                                  reinterpret_cast<void**>(a2.GetAddressOf()))) ||
      FAILED(a2->get_AdditionalObjects(&objects)) || FAILED(objects->get_Count(&n))) {
    return;
  }
  std::vector<std::string> paths;
  for (UINT32 i = 0; i < n; i++) {
    ComPtr<IUnknown> obj;
    ComPtr<ICoreWebView2File> file;
    CoString path;
    if (SUCCEEDED(objects->GetValueAtIndex(i, &obj)) &&
        SUCCEEDED(obj->QueryInterface(IID_ICoreWebView2File,
                                      reinterpret_cast<void**>(file.GetAddressOf()))) &&
        SUCCEEDED(file->get_Path(&path.p))) {
      paths.push_back(path.utf8());
    }
  }
  if (!paths.empty() && opt.dropped) opt.dropped(std::move(paths));
}

void WebView2Window::Impl::postJSON(const std::string& json) {
  if (view) view->PostWebMessageAsJson(wide(json).c_str());
}

HWND WebView2Window::createHostWindow(Impl* impl) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Impl::proc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(1));
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // fails harmlessly when already registered

  UINT dpi = GetDpiForSystem();
  return CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClassName, L"Brimvale Uploader",
                         WS_POPUP, 0, 0, MulDiv(kWidth, int(dpi), 96),
                         MulDiv(kHeight, int(dpi), 96), nullptr, nullptr, inst, impl);
}

Result<std::unique_ptr<WebView2Window>> WebView2Window::create(WebView2Options opt) {
  if (!loader().createEnvironment) return Error("the WebView2 loader is missing");
  if (webView2RuntimeVersion().empty()) return Error("no WebView2 runtime is installed");

  std::unique_ptr<WebView2Window> w(new WebView2Window());
  w->impl_ = std::make_unique<Impl>();
  Impl& impl = *w->impl_;
  impl.opt = std::move(opt);

  w->hwnd_ = createHostWindow(&impl);
  if (!w->hwnd_) return Error("could not create the window");
  impl.hwnd = w->hwnd_;

  HRESULT hr = loader().createEnvironment(
      nullptr, impl.opt.userDataFolder.c_str(), nullptr,
      ComCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                  ICoreWebView2Environment*>::
          make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               [&impl](HRESULT r, ICoreWebView2Environment* e) {
                 return impl.environmentReady(r, e);
               })
              .Get());
  if (FAILED(hr)) return Error("could not start the web view");

  SetTimer(w->hwnd_, kReadyTimer, kReadyLimitMs, nullptr);
  MSG msg;
  while (!impl.ready && SUCCEEDED(impl.failure) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  KillTimer(w->hwnd_, kReadyTimer);
  if (!impl.ready) return Error("could not create the web view");
  return w;
}

WebView2Window::~WebView2Window() {
  if (impl_) {
    impl_->calls.joinAll();
    if (impl_->controller) impl_->controller->Close();
  }
  if (hwnd_) DestroyWindow(hwnd_);
}

void WebView2Window::showAt(int x, int y) {
  SetWindowPos(hwnd_, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  SetForegroundWindow(hwnd_);
  if (impl_->controller) impl_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2Window::hide() { ShowWindow(hwnd_, SW_HIDE); }

bool WebView2Window::visible() const { return IsWindowVisible(hwnd_) != FALSE; }

void WebView2Window::post(std::function<void()> fn) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->posted.push_back(std::move(fn));
  }
  PostMessageW(hwnd_, kRunPosted, 0, 0);
}

void WebView2Window::emitEvent(const std::string& name, const nlohmann::json& value) {
  std::string text = eventMessage(name, value);
  post([this, text] { impl_->postJSON(text); });
}

}  // namespace bv
