/*
 * Hosts the page in a WebView2 control inside a hidden popup window and answers its requests and
 * messages. Start-up is a chain of callbacks: create asks for the environment, environmentReady
 * for the controller, and controllerReady sets up the view and navigates, while create pumps
 * messages until ready or failure is set. The view is used only on the UI thread, so other threads
 * put functions in posted and send kRunPosted to wake the window procedure. The destructor waits
 * for running calls before it closes the controller and the window.
 */
#include "shell/webview2/webview2_window.h"

#include <shlwapi.h>

#include <cstdio>
#include <deque>
#include <mutex>

#include "WebView2.h"
#include "base/tasks.h"
#include "shell/webview2/com_callback.h"
#include "platform/windows/wide.h"

namespace bv {

using Microsoft::WRL::ComPtr;

namespace {

// Private messages of this window class, handled in Impl::proc; their numbers must differ from
// each other and stay at WM_APP or above, clear of the system's own.
constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT kStartDrag = WM_APP + 4;
constexpr UINT_PTR kReadyTimer = 1;
// The size at 96 DPI; createHostWindow scales it.
constexpr int kWidth = 400, kHeight = 640;
const wchar_t kClassName[] = L"BrimvaleUploaderWindow";

// A string the web view allocated, freed when it goes out of scope.
struct CoString {
  // Passed as &p to a getter that allocates the text. Use each object for one getter only: a
  // second would overwrite p and leak the first string.
  LPWSTR p = nullptr;
  ~CoString() { CoTaskMemFree(p); }
  std::string utf8() const { return p ? narrow(p) : std::string(); }
};

// A single-threaded COM apartment for this thread while it lives: the web view needs one.
struct ComApartment {
  // Fails when the thread is already in a multithreaded apartment; create checks hr before it
  // makes any web view.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ~ComApartment() {
    // S_FALSE, for an apartment that was already set up, counts as success too and needs its own
    // CoUninitialize. A failed call must not be balanced.
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

// A function of a loaded library; void(*)() is the type GCC lets any function pointer pass through.
template <class F>
F procOf(HMODULE dll, const char* name) {
  // A missing library or a missing export both end as null, so callers test the pointer and not
  // the library.
  return dll ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)))
             : nullptr;
}

// The SDK's loader beside the program.
struct Loader {
  // The flags limit the search to the program's folder and System32, leaving out the current
  // folder and PATH. The member comes first because the two pointers below are initialised from
  // it.
  HMODULE dll = LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                               LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  decltype(&GetAvailableCoreWebView2BrowserVersionString) version =
      procOf<decltype(version)>(dll, "GetAvailableCoreWebView2BrowserVersionString");
  decltype(&CreateCoreWebView2EnvironmentWithOptions) createEnvironment =
      procOf<decltype(createEnvironment)>(dll, "CreateCoreWebView2EnvironmentWithOptions");
};

const Loader& loader() {
  // Loaded on first use, once even when threads race for it. The library is never freed, so the
  // function pointers stay good until the program ends.
  static const Loader l;
  return l;
}

// The path of an address on the page's own origin, without query or fragment; none elsewhere.
std::optional<std::string> pagePath(const std::string& uri) {
  std::string origin = kPageOrigin;
  // Compares the start of the address exactly, case included. The text after it must be looked at
  // as well, since a longer host name can begin with the same characters.
  if (uri.compare(0, origin.size(), origin) != 0) return std::nullopt;
  std::string rest = uri.substr(origin.size());
  if (rest.empty()) return "/";
  if (rest[0] != '/') return std::nullopt;  // e.g. "https://uploader.brimvale.invalid.evil"
  // With neither mark present find_first_of gives npos and substr keeps the whole rest.
  // "/index.html?v=2#top" gives "/index.html".
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

std::wstring webView2RuntimeVersion() {
  // A missing loader, a failed query and a null version all give the empty string, which create
  // reports as no runtime.
  if (!loader().version) return {};
  CoString v;
  if (FAILED(loader().version(nullptr, &v.p)) || !v.p) return {};
  return v.p;
}

// Shared ownership lets the start-up callbacks hold weak pointers, so one that arrives after the
// window was given up finds nothing instead of a dead object.
struct WebView2Window::Impl : std::enable_shared_from_this<WebView2Window::Impl> {
  ComApartment com;  // first: released after every COM object below
  WebView2Options opt;
  HWND hwnd = nullptr;
  ComPtr<ICoreWebView2Environment> env;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  bool ready = false;  // the page's first navigation completed
  // The first start-up failure seen by create's loop; a failed value ends the loop and its code
  // goes into the error text.
  HRESULT failure = S_OK;
  // Guards posted, which tasks and other threads fill and the UI thread empties.
  std::mutex mu;
  std::deque<std::function<void()>> posted;
  // The tasks that run page calls. They use this Impl through a raw pointer, so they must be
  // joined before it goes.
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

LRESULT CALLBACK WebView2Window::Impl::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // Null for messages that come before WM_NCCREATE and for a bare window made without an Impl,
  // hence the tests of self below.
  auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // Keeps the pointer that createHostWindow gave as the last argument of CreateWindowExW;
      // later messages read it back from the window.
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      break;
    }
    case WM_CLOSE:  // closing only hides; the program lives in the tray
      ShowWindow(h, SW_HIDE);
      return 0;
    case WM_SIZE:
      // The window gets its size while it is being created, long before there is a controller.
      if (self && self->controller) self->fitView();
      return 0;
    case WM_MOVE:  // the web view places its popups (menus, pickers) from the parent's place
      if (self && self->controller) self->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DPICHANGED: {
      // lp holds the rectangle the system suggests for the new DPI. Taking it leads to a WM_SIZE,
      // which refits the web view.
      auto* r = reinterpret_cast<RECT*>(lp);
      SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_TIMER:
      // Setting failure is enough to stop create, because its loop tests it after each dispatched
      // message.
      if (self && wp == kReadyTimer && !self->ready)
        self->failure = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
      // A window timer repeats until it is killed, so one tick is made the last.
      KillTimer(h, kReadyTimer);
      return 0;
    case kRunPosted:
      if (self) self->runPosted();
      return 0;
    case kStartDrag: {  // after the web view's event returned: the move loop is modal
      // The web view has the mouse capture from the button press; it must be let go before the
      // window can take over the drag.
      ReleaseCapture();
      DWORD at = GetMessagePos();
      // Pretends the press was on a title bar, which this frameless popup lacks, so the default
      // procedure moves the window. GetMessagePos already packs screen coordinates the way this
      // message wants them.
      SendMessageW(h, WM_NCLBUTTONDOWN, HTCAPTION, LPARAM(at));
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// Empties the queue in order on the UI thread. One kRunPosted may run functions queued for
// several, and the later messages then find the queue empty and do nothing.
void WebView2Window::Impl::runPosted() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu);
      if (posted.empty()) return;
      fn = std::move(posted.front());
      posted.pop_front();
    }
    // Run without the lock: fn may call post itself, which would deadlock on mu, and other threads
    // can go on queueing meanwhile.
    fn();
  }
}

HRESULT WebView2Window::Impl::fitView() {
  RECT r;
  // A client area always starts at 0,0, so the rectangle can serve as the view's bounds inside the
  // window.
  if (!controller || !GetClientRect(hwnd, &r)) return E_UNEXPECTED;
  return controller->put_Bounds(r);
}

HRESULT WebView2Window::Impl::environmentReady(HRESULT hr, ICoreWebView2Environment* e) {
  if (SUCCEEDED(hr) && !e) hr = E_POINTER;
  if (FAILED(hr)) {
    // The error is kept for create to report; the S_OK returned only tells the loader that the
    // callback did its work.
    failure = hr;
    return S_OK;
  }
  env = e;
  // The window may give up waiting before the controller comes: the handler holds no window.
  std::weak_ptr<Impl> weak = weak_from_this();
  hr = env->CreateCoreWebView2Controller(
      hwnd, ComCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                        ICoreWebView2Controller*>::
                make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                     [weak](HRESULT r, ICoreWebView2Controller* c) {
                       if (auto self = weak.lock()) return self->controllerReady(r, c);
                       // The window is gone, so nobody else would close this controller, and its
                       // browser side would be left running.
                       if (SUCCEEDED(r) && c) c->Close();
                       return S_OK;
                     })
                    .Get());
  if (FAILED(hr)) failure = hr;
  return S_OK;
}

// Ready waits for the first navigation's completion; until then any failure sends the page to
// the browser.
HRESULT WebView2Window::Impl::controllerReady(HRESULT hr, ICoreWebView2Controller* c) {
  if (SUCCEEDED(hr) && !c) hr = E_POINTER;
  if (SUCCEEDED(hr)) {
    // Stored before the steps that can fail, so that the destructor closes the controller even
    // when start-up breaks off below.
    controller = c;
    hr = c->get_CoreWebView2(&view);
  }
  if (SUCCEEDED(hr) && !view) hr = E_POINTER;
  if (SUCCEEDED(hr)) hr = configure();
  // The handlers must be in place before Navigate: the page's address leads to no server, and its
  // very first request is answered by serve.
  if (SUCCEEDED(hr)) hr = addHandlers();
  if (SUCCEEDED(hr)) hr = fitView();
  if (SUCCEEDED(hr)) hr = view->Navigate(wide(std::string(kPageOrigin) + "/index.html").c_str());
  if (FAILED(hr)) failure = hr;
  return S_OK;
}

HRESULT WebView2Window::Impl::configure() {
  ComPtr<ICoreWebView2Controller2> c2;
  HRESULT hr = S_OK;
  // The background colour needs a newer controller interface. A runtime without it keeps hr at
  // S_OK and goes on, while a failure to set the colour ends the start-up.
  if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller2,
                                           reinterpret_cast<void**>(c2.GetAddressOf())))) {
    hr = c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 255, 255, 255});
  }
  ComPtr<ICoreWebView2Settings> s;
  if (SUCCEEDED(hr)) hr = view->get_Settings(&s);
  if (SUCCEEDED(hr) && !s) hr = E_POINTER;
  if (SUCCEEDED(hr)) hr = s->put_AreDevToolsEnabled(FALSE);
  if (SUCCEEDED(hr)) hr = s->put_AreDefaultContextMenusEnabled(FALSE);
  if (SUCCEEDED(hr)) hr = s->put_IsZoomControlEnabled(FALSE);
  if (SUCCEEDED(hr)) hr = s->put_IsStatusBarEnabled(FALSE);
  ComPtr<ICoreWebView2Settings3> s3;
  // The same holds for the browser's shortcut keys, such as reload and find: they are turned off
  // only where the runtime offers the setting.
  if (SUCCEEDED(hr) && SUCCEEDED(s->QueryInterface(IID_ICoreWebView2Settings3,
                                                   reinterpret_cast<void**>(s3.GetAddressOf())))) {
    hr = s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  return hr;
}

HRESULT WebView2Window::Impl::addHandlers() {
  // Reused by each registration below, since no handler is removed one by one.
  EventRegistrationToken token;
  // WebResourceRequested is raised only for addresses that match a filter, so without this line
  // serve would not be called.
  HRESULT hr = view->AddWebResourceRequestedFilter(wide(std::string(kPageOrigin) + "/*").c_str(),
                                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (SUCCEEDED(hr)) {
    // The handlers here take a raw this. A shared pointer would form a cycle, as the Impl owns the
    // view and the view holds its handlers; the destructor closes the controller while the Impl
    // still lives.
    hr = view->add_WebResourceRequested(
        ComCallback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebResourceRequestedEventArgs*>::
            make(IID_ICoreWebView2WebResourceRequestedEventHandler,
                 [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) {
                   return serve(a);
                 })
                .Get(),
        &token);
  }
  if (SUCCEEDED(hr)) {
    hr = view->add_WebMessageReceived(
        ComCallback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebMessageReceivedEventArgs*>::
            make(IID_ICoreWebView2WebMessageReceivedEventHandler,
                 [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) {
                   received(a);
                   return S_OK;
                 })
                .Get(),
        &token);
  }
  // Nothing but the page opens inside the window; other addresses go to the browser.
  if (SUCCEEDED(hr)) {
    hr = view->add_NavigationStarting(
        ComCallback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationStartingEventArgs*>::
            make(IID_ICoreWebView2NavigationStartingEventHandler,
                 [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
                   CoString uri;
                   HRESULT r = a->get_Uri(&uri.p);
                   // The first navigation to the page passes this test too. Any address outside
                   // the origin is cancelled first and handed to openExternal only when the cancel
                   // took.
                   if (SUCCEEDED(r) && !pagePath(uri.utf8())) {
                     r = a->put_Cancel(TRUE);
                     if (SUCCEEDED(r) && opt.openExternal) opt.openExternal(uri.utf8());
                   }
                   return r;
                 })
                .Get(),
        &token);
  }
  if (SUCCEEDED(hr)) {
    hr = view->add_NewWindowRequested(
        ComCallback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2NewWindowRequestedEventArgs*>::
            make(IID_ICoreWebView2NewWindowRequestedEventHandler,
                 [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
                   CoString uri;
                   // Marked as handled before the address is read, so the web view opens no window
                   // of its own even if get_Uri fails.
                   HRESULT r = a->put_Handled(TRUE);
                   if (SUCCEEDED(r)) r = a->get_Uri(&uri.p);
                   if (SUCCEEDED(r) && opt.openExternal) opt.openExternal(uri.utf8());
                   return r;
                 })
                .Get(),
        &token);
  }
  if (SUCCEEDED(hr)) {
    hr = view->add_NavigationCompleted(
        ComCallback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationCompletedEventArgs*>::
            make(IID_ICoreWebView2NavigationCompletedEventHandler,
                 [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) {
                   firstNavigationDone(a);
                   return S_OK;
                 })
                .Get(),
        &token);
  }
  return hr;
}

void WebView2Window::Impl::firstNavigationDone(ICoreWebView2NavigationCompletedEventArgs* args) {
  // Only the first result counts: once ready, a later navigation that fails must not undo it, and
  // a failure already noted, such as the timeout, is not replaced.
  if (ready || FAILED(failure)) return;
  BOOL ok = FALSE;
  HRESULT hr = args->get_IsSuccess(&ok);
  // A navigation can complete without success while the call itself returns S_OK, so that case
  // gets a failure code of its own.
  if (SUCCEEDED(hr) && !ok) hr = E_FAIL;
  if (FAILED(hr))
    failure = hr;
  else
    ready = true;
}

HRESULT WebView2Window::Impl::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> req;
  CoString uri;
  HRESULT hr = args->get_Request(&req);
  if (SUCCEEDED(hr) && !req) hr = E_POINTER;
  if (SUCCEEDED(hr)) hr = req->get_Uri(&uri.p);
  if (FAILED(hr)) return hr;
  std::optional<std::string> path = pagePath(uri.utf8());
  // An address outside the origin and a path unknown to opt.asset both end as an empty body with
  // status 404.
  std::optional<PageAsset> asset = path ? opt.asset(*path) : std::nullopt;
  // The memory stream below takes its own copy of these bytes, so body may go when this method
  // returns.
  std::string body = asset ? asset->body : std::string();
  // The stream's one reference goes to the ComPtr as it is (mingw's Attach would add one).
  ComPtr<IStream> stream;
  *stream.ReleaseAndGetAddressOf() =
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), UINT(body.size()));
  if (!stream) return E_OUTOFMEMORY;
  // Header lines are parted by CRLF. no-store keeps the web view from caching the file, so each
  // load asks the program again.
  std::wstring headers =
      asset ? wide("Content-Type: " + asset->contentType + "\r\nCache-Control: no-store")
            : L"Content-Type: text/plain";
  ComPtr<ICoreWebView2WebResourceResponse> resp;
  hr = env->CreateWebResourceResponse(stream.Get(), asset ? 200 : 404, asset ? L"OK" : L"Not Found",
                                      headers.c_str(), &resp);
  if (SUCCEEDED(hr)) hr = args->put_Response(resp.Get());
  return hr;
}

// Works out who sent the message before reading it, then sorts it by kind. The heavy part of a
// call runs elsewhere, so the UI thread is soon back in its loop.
void WebView2Window::Impl::received(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString source, json;
  // Only the page itself may speak to the host.
  if (FAILED(args->get_Source(&source.p)) || !pagePath(source.utf8())) return;
  if (FAILED(args->get_WebMessageAsJson(&json.p))) return;
  PageMessage m = parsePageMessage(json.utf8());
  switch (m.kind) {
    case PageMessage::Kind::Call:
    case PageMessage::Kind::BadCall:
      // this stays valid in the task because the destructor joins calls first. Invalid calls take
      // the same path, so they get their error reply too.
      calls.spawn([this, m] {
        std::string reply = answerCall(m, opt.call);
        std::lock_guard lk(mu);
        posted.push_back([this, reply] { postJSON(reply); });
        PostMessageW(hwnd, kRunPosted, 0, 0);
      });
      break;
    // Posted instead of handled here, as the move loop would otherwise run inside the web view's
    // event.
    case PageMessage::Kind::Drag: PostMessageW(hwnd, kStartDrag, 0, 0); break;
    case PageMessage::Kind::Drop: droppedFiles(args); break;
    case PageMessage::Kind::Unknown: break;
  }
}

void WebView2Window::Impl::droppedFiles(ICoreWebView2WebMessageReceivedEventArgs* args) {
  ComPtr<ICoreWebView2WebMessageReceivedEventArgs2> a2;
  ComPtr<ICoreWebView2ObjectCollectionView> objects;
  UINT32 n = 0;
  // The page sends the files along with its drop message as additional objects, which gives real
  // paths that page script itself cannot read.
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
    // All three steps must succeed for a path to be taken; the ComPtrs and the string are released
    // at the end of each turn.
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
  // There is no view until controllerReady has run, and a message posted before that is dropped.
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
  // The class stays registered for the whole process, so a second window reuses it and only the
  // creation below decides success.
  RegisterClassExW(&wc);  // fails harmlessly when already registered

  UINT dpi = GetDpiForSystem();
  // Without WS_VISIBLE the popup starts hidden, and the tool window style keeps it off the
  // taskbar. At 144 DPI the size becomes 400 * 144 / 96 = 600 by 640 * 144 / 96 = 960.
  return CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClassName, L"Brimvale Uploader",
                         WS_POPUP, 0, 0, MulDiv(kWidth, int(dpi), 96),
                         MulDiv(kHeight, int(dpi), 96), nullptr, nullptr, inst, impl);
}

Result<std::unique_ptr<WebView2Window>> WebView2Window::create(WebView2Options opt) {
  // Both checks come before any window is made, so a machine without WebView2 gets a plain reason
  // and nothing has to be undone.
  if (!loader().createEnvironment) return Error("the WebView2 loader is missing");
  if (webView2RuntimeVersion().empty()) return Error("no WebView2 runtime is installed");

  std::unique_ptr<WebView2Window> w(new WebView2Window());
  w->impl_ = std::make_shared<Impl>();
  Impl& impl = *w->impl_;
  if (FAILED(impl.com.hr)) return Error("the window's thread has no single-threaded COM apartment");
  impl.opt = std::move(opt);

  w->hwnd_ = createHostWindow(&impl);
  if (!w->hwnd_) return Error("could not create the window");
  // environmentReady passes this handle as the controller's parent, so it is set before the
  // environment is asked for.
  impl.hwnd = w->hwnd_;

  // The completion handler may outlive this call, for instance after a timeout, so it holds the
  // Impl only weakly.
  std::weak_ptr<Impl> weak = w->impl_;
  HRESULT hr = loader().createEnvironment(
      nullptr, impl.opt.userDataFolder.c_str(), nullptr,
      ComCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                  ICoreWebView2Environment*>::
          make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               [weak](HRESULT r, ICoreWebView2Environment* e) {
                 auto self = weak.lock();
                 return self ? self->environmentReady(r, e) : S_OK;
               })
              .Get());
  if (FAILED(hr)) return Error("could not start the web view");

  // Also wakes GetMessageW, which would otherwise wait without end if the web view sent nothing.
  SetTimer(w->hwnd_, kReadyTimer, impl.opt.readyLimitMs, nullptr);
  MSG msg;
  // The completion callbacks reach this thread through its message queue, so they run only while
  // the loop pumps; waiting on a lock here would hang the start-up.
  while (!impl.ready && SUCCEEDED(impl.failure) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  KillTimer(w->hwnd_, kReadyTimer);
  // Returning an error destroys w, which closes whatever was made so far. A timeout reads as
  // 0x800705b4, the HRESULT form of ERROR_TIMEOUT.
  if (!impl.ready) {
    char text[64];
    std::snprintf(text, sizeof text, "could not create the web view (0x%08lx)",
                  static_cast<unsigned long>(impl.failure));
    return Error(text);
  }
  return w;
}

WebView2Window::~WebView2Window() {
  if (impl_) {
    // The order matters: tasks still use the Impl and post to the window, so they end first; then
    // the web view closes, and its parent window goes last. Replies still queued are not
    // delivered. The Impl itself is released after this body, so messages sent by DestroyWindow
    // still find it.
    impl_->calls.joinAll();
    if (impl_->controller) impl_->controller->Close();
  }
  if (hwnd_) DestroyWindow(hwnd_);
}

void WebView2Window::showAt(int x, int y) {
  // SWP_NOSIZE makes the two zeros for the size count for nothing, so the DPI-scaled size is kept.
  SetWindowPos(hwnd_, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  SetForegroundWindow(hwnd_);
  // Activating the popup does not by itself put the keyboard in the page; this moves the focus on
  // into the web view.
  if (impl_->controller) impl_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2Window::hide() { ShowWindow(hwnd_, SW_HIDE); }

bool WebView2Window::visible() const { return IsWindowVisible(hwnd_) != FALSE; }

void WebView2Window::post(std::function<void()> fn) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->posted.push_back(std::move(fn));
  }
  // Queue first, then wake: the other way round, the UI thread could find the queue empty and the
  // function would wait for the next message.
  PostMessageW(hwnd_, kRunPosted, 0, 0);
}

void WebView2Window::emitEvent(const std::string& name, const nlohmann::json& value) {
  std::string text = eventMessage(name, value);
  // Events and call replies share one queue, so the page gets them in the order in which they were
  // queued.
  post([this, text] { impl_->postJSON(text); });
}

}  // namespace bv
