// Making the window: the SDK's loader, the environment, the controller and its settings.
#include <cstdio>

#include "shell/webview2/window_impl.h"

namespace bv {

namespace {

// A function of a loaded library; void(*)() is the type GCC lets any function pointer pass through.
template <class F>
F procOf(HMODULE dll, const char* name) {
  return dll ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)))
             : nullptr;
}

// The SDK's loader beside the program.
struct Loader {
  // The search covers the program's own folder and System32, not the current directory or PATH.
  // The module is never freed, so the pointers below stay good for the life of the process. They
  // are initialized from dll, which therefore has to stay the first member.
  HMODULE dll = LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                               LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Taking the type from the SDK's own declaration keeps the pointer's signature in step with the
  // header. A missing library or export leaves it null, which callers test before calling.
  decltype(&GetAvailableCoreWebView2BrowserVersionString) version =
      procOf<decltype(version)>(dll, "GetAvailableCoreWebView2BrowserVersionString");
  decltype(&CreateCoreWebView2EnvironmentWithOptions) createEnvironment =
      procOf<decltype(createEnvironment)>(dll, "CreateCoreWebView2EnvironmentWithOptions");
};

const Loader& loader() {
  // The library loads on the first call, once even if several threads arrive together. A failed
  // load is kept too: later calls see the same null pointers and do not try again.
  static const Loader l;
  return l;
}

}  // namespace

std::wstring webView2RuntimeVersion() {
  if (!loader().version) return {};
  CoString v;
  // The null folder asks for the installed runtime, the same choice create() makes when it starts
  // the environment. An empty result covers a missing loader, a failed query and no version alike.
  if (FAILED(loader().version(nullptr, &v.p)) || !v.p) return {};
  return v.p;
}

// The outcome travels through failure, not through the return value: create()'s loop watches that
// field, so the handler answers S_OK even when creation failed.
HRESULT WebView2Window::Impl::environmentReady(HRESULT hr, ICoreWebView2Environment* e) {
  if (SUCCEEDED(hr) && !e) hr = E_POINTER;
  if (FAILED(hr)) {
    failure = hr;
    return S_OK;
  }
  env = e;
  // The window may give up waiting before the controller comes: the handler holds no window.
  std::weak_ptr<Impl> weak = weak_from_this();
  // This only starts the work; controllerReady gets the result from a later callback, delivered
  // while create() is still pumping messages.
  hr = env->CreateCoreWebView2Controller(
      hwnd, ComCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                        ICoreWebView2Controller*>::
                make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                     [weak](HRESULT r, ICoreWebView2Controller* c) {
                       if (auto self = weak.lock()) return self->controllerReady(r, c);
                       // With Impl gone nobody else would close this controller, so it is closed
                       // here instead of being left running without a window.
                       if (SUCCEEDED(r) && c) c->Close();
                       return S_OK;
                     })
                    .Get());
  // A refusal at the call itself has to be recorded as well, or create() would keep waiting until
  // its timer fires.
  if (FAILED(hr)) failure = hr;
  return S_OK;
}

// Ready waits for the first navigation's completion; until then any failure sends the page to
// the browser.
HRESULT WebView2Window::Impl::controllerReady(HRESULT hr, ICoreWebView2Controller* c) {
  // Each step runs only while hr is a success, so the first error skips the rest and is the one
  // stored in failure.
  if (SUCCEEDED(hr) && !c) hr = E_POINTER;
  if (SUCCEEDED(hr)) {
    // Stored before the steps that may still fail, so that the destructor can close the controller
    // whichever of them stops the chain. configure() and fitView() also read it.
    controller = c;
    hr = c->get_CoreWebView2(&view);
  }
  if (SUCCEEDED(hr) && !view) hr = E_POINTER;
  if (SUCCEEDED(hr)) hr = configure();
  if (SUCCEEDED(hr)) hr = addHandlers();
  if (SUCCEEDED(hr)) hr = fitView();
  // Navigation comes last because the page's first request and its completion event must find the
  // settings, the filter and the handlers already in place.
  if (SUCCEEDED(hr)) hr = view->Navigate(wide(std::string(kPageOrigin) + "/index.html").c_str());
  if (FAILED(hr)) failure = hr;
  return S_OK;
}

HRESULT WebView2Window::Impl::configure() {
  ComPtr<ICoreWebView2Controller2> c2;
  HRESULT hr = S_OK;
  // A runtime without this interface is no error: hr stays S_OK and the background keeps its
  // default. Opaque white matches the brush of the host window's class, so both paint the same
  // colour before the page draws.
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
  // Optional in the same way as the background colour: an older runtime simply keeps its browser
  // shortcuts, such as reload and find.
  if (SUCCEEDED(hr) && SUCCEEDED(s->QueryInterface(IID_ICoreWebView2Settings3,
                                                   reinterpret_cast<void**>(s3.GetAddressOf())))) {
    hr = s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  return hr;
}

// Turns the asynchronous start into a blocking call by running a message loop on the calling
// thread, which must be single-threaded COM because the completions arrive through that loop. An
// early return destroys w, whose destructor cleans up whatever exists by then.
Result<std::unique_ptr<WebView2Window>> WebView2Window::create(WebView2Options opt) {
  if (!loader().createEnvironment) return Error("the WebView2 loader is missing");
  if (webView2RuntimeVersion().empty()) return Error("no WebView2 runtime is installed");

  std::unique_ptr<WebView2Window> w(new WebView2Window());
  // Shared ownership is required: environmentReady calls weak_from_this, which yields a usable
  // pointer only if a shared_ptr owns the object.
  w->impl_ = std::make_shared<Impl>();
  Impl& impl = *w->impl_;
  if (FAILED(impl.com.hr)) return Error("the window's thread has no single-threaded COM apartment");
  impl.opt = std::move(opt);

  w->hwnd_ = createHostWindow(&impl);
  if (!w->hwnd_) return Error("could not create the window");
  // environmentReady passes this handle on as the controller's parent, so it is set before the
  // environment is requested.
  impl.hwnd = w->hwnd_;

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

  // The timer's message is dispatched by the loop below, where proc turns it into a timeout
  // failure. A start that never calls back thus still ends.
  SetTimer(w->hwnd_, kReadyTimer, impl.opt.readyLimitMs, nullptr);
  MSG msg;
  // The null window filter takes messages for every window of the thread, including those that
  // carry the web view's callbacks. The loop ends on readiness, on a failure, or when GetMessageW
  // returns 0 for WM_QUIT or -1 for an error.
  while (!impl.ready && SUCCEEDED(impl.failure) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  KillTimer(w->hwnd_, kReadyTimer);
  if (!impl.ready) {
    char text[64];
    // A timeout, for example, is Win32 error 1460 (0x5b4) and prints as 0x800705b4. The text is
    // then 42 characters, well within the buffer.
    std::snprintf(text, sizeof text, "could not create the web view (0x%08lx)",
                  static_cast<unsigned long>(impl.failure));
    return Error(text);
  }
  return w;
}

}  // namespace bv
