/*
 * Runs the program's message loop and joins the tray icon to one of two ways of showing the page,
 * a WebView2 window or a browser host on its own thread. Calls that touch the tray, the window or
 * the clipboard go through a locked queue: a posted message wakes a message-only window, the UI
 * thread runs the work, and the caller waits for it. open() must come first and run() must follow
 * on the same thread, since waiting callers depend on its loop. When the loop ends, run() closes
 * the queue and runs what is left in it.
 */
#include "shell/windows/windows_shell.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "shell/open.h"
#include "shell/windows/desktop.h"
#include "shell/windows/tray.h"

namespace bv {

namespace {

constexpr UINT kRunQueued = WM_APP + 10;
constexpr UINT kQuit = WM_APP + 11;
constexpr int kTrayGap = 8;  // pixels at 96 dpi between the tray icon and the window
const wchar_t kInvokerClass[] = L"BrimvaleUploaderInvoker";

// The web view's profile: in the user's local application data, never beside the program.
std::wstring webViewDataFolder() {
  // 32768 units hold the longest value Windows allows for a variable, with its terminator.
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, ARRAYSIZE(buf));
  // On success n leaves out the terminator; when the buffer is too small it is the size needed, so
  // n >= 32768 means buf was not filled. Either failure gives an empty path.
  if (n == 0 || n >= ARRAYSIZE(buf)) return {};
  return std::wstring(buf, n) + L"\\Brimvale Uploader\\WebView2";
}

}  // namespace

struct WindowsShell::Impl {
  ShellHandlers handlers;
  // Taken when Impl is built, so the thread that calls open() becomes the UI thread.
  DWORD uiThread = GetCurrentThreadId();
  HWND invoker = nullptr;  // a message-only window that runs work handed to the UI thread
  std::unique_ptr<Tray> tray;
  std::unique_ptr<WebView2Window> window;  // or:
  std::unique_ptr<BrowserShell> browser;
  BrowserOpener opener;
  std::thread browserThread;
  // Atomic because quit() also runs on the browser thread while the loop reads it.
  std::atomic<bool> quitting{false};

  // Guards queued and ended, which must be read and changed together.
  std::mutex mu;
  std::deque<std::function<void()>> queued;
  bool ended = false;  // the loop is over: work handed over later is dropped

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    } else if (msg == kRunQueued) {
      if (auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA)))
        self->runQueued();
      return 0;
    } else if (msg == kQuit) {
      // PostQuitMessage ends the loop of the thread that calls it, so quit() posts kQuit here
      // instead of calling it directly.
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }

  // Empties the whole queue, so one message can serve several callers; a later kRunQueued may find
  // nothing and just returns.
  void runQueued() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lk(mu);
        if (queued.empty()) return;
        fn = std::move(queued.front());
        queued.pop_front();
      }
      // Called without the lock, so fn may itself hand over work and other threads can queue more
      // meanwhile.
      fn();
    }
  }

  // Runs fn on the UI thread and waits for it; at once when called there.
  void invoke(const std::function<void()>& fn) {
    if (GetCurrentThreadId() == uiThread) return fn();
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
      std::lock_guard lk(mu);
      // Checked under the same lock as the push: work is either queued before ended is set, and
      // run() still drains it, or dropped here without a wait.
      if (ended) return;
      queued.push_back([fn, done] {
        fn();
        done->set_value();
      });
    }
    PostMessageW(invoker, kRunQueued, 0, 0);
    finished.wait();
  }

  // Needs the WebView2 window, and runs on the UI thread. Without an icon rectangle the monitor
  // under the cursor is used.
  void show() {
    HWND w = window->hwnd();
    RECT wr;
    GetWindowRect(w, &wr);
    std::optional<Rect> icon = tray->iconRect();
    HMONITOR monitor;
    if (icon) {
      RECT ir{icon->left, icon->top, icon->right, icon->bottom};
      monitor = MonitorFromRect(&ir, MONITOR_DEFAULTTONEAREST);
    } else {
      POINT cursor{};
      GetCursorPos(&cursor);
      monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
    }
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(monitor, &mi);
    Rect work{mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom};
    // Scaled to the window's DPI: at 144 dpi the gap is 8 * 144 / 96 = 12 pixels.
    int gap = MulDiv(kTrayGap, int(GetDpiForWindow(w)), 96);
    Point at = placeNextToTray(icon, wr.right - wr.left, wr.bottom - wr.top, work, gap);
    window->showAt(at.x, at.y);
  }

  // A click toggles the window; in browser mode there is no window, so the application's open
  // handler runs instead.
  void clicked() {
    if (!window) {
      if (handlers.open) handlers.open();
    } else if (window->visible()) {
      window->hide();
    } else {
      show();
    }
  }
};

// A WebView2 failure is not an error here: it is printed and the browser host takes over. Only the
// message window, the tray or listen() can make open() fail.
Result<std::unique_ptr<WindowsShell>> WindowsShell::open(WindowsShellOptions o) {
  std::unique_ptr<WindowsShell> shell(new WindowsShell());
  shell->impl_ = std::make_unique<Impl>();
  Impl& impl = *shell->impl_;
  impl.handlers = o.handlers;

  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Impl::proc;
  wc.hInstance = inst;
  wc.lpszClassName = kInvokerClass;
  RegisterClassExW(&wc);
  impl.invoker =
      CreateWindowExW(0, kInvokerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, &impl);
  if (!impl.invoker) return Error("could not create the program's message window");

  TrayHandlers th;
  // The reference stays good when shell is moved to the caller, because Impl lives on the heap.
  th.click = [&impl] { impl.clicked(); };
  th.open = o.handlers.open;
  th.openSite = o.handlers.openSite;
  th.quit = o.handlers.quit;
  impl.tray = Tray::create(std::move(th));
  if (!impl.tray) return Error("could not create the tray icon");
  if (!o.firstIcon.empty()) impl.tray->setIcon(o.firstIcon);

  if (!o.forceBrowser) {
    WebView2Options wo;
    wo.asset = o.asset;
    wo.call = o.handlers.call;
    wo.dropped = o.handlers.dropped;
    wo.openExternal = [&impl](const std::string& url) { (void)impl.opener.open(url); };
    wo.userDataFolder = webViewDataFolder();
    Result<std::unique_ptr<WebView2Window>> window = WebView2Window::create(std::move(wo));
    if (window.err) {
      std::fprintf(stderr, "Brimvale Uploader: %s; the page opens in the browser\n",
                   window.err.text().c_str());
    } else {
      impl.window = std::move(window.value);
    }
  }
  if (!impl.window) {
    o.browser.handlers = o.handlers;
    impl.browser = std::make_unique<BrowserShell>(std::move(o.browser));
    if (Error err = impl.browser->listen()) return err;
  }
  return shell;
}

// Must run on the UI thread, since DestroyWindow works only on the thread that made the window.
// The browser thread is joined first because it uses impl_.
WindowsShell::~WindowsShell() {
  if (!impl_) return;
  quit();
  if (impl_->browserThread.joinable()) impl_->browserThread.join();
  impl_->window.reset();
  impl_->tray.reset();
  if (impl_->invoker) DestroyWindow(impl_->invoker);
}

std::string WindowsShell::browserAddress() const {
  return impl_->browser ? impl_->browser->address() : std::string();
}

void WindowsShell::showWindow() {
  if (impl_->browser) return impl_->browser->showWindow();
  impl_->invoke([this] { impl_->show(); });
}

void WindowsShell::hideWindow() {
  if (impl_->window) impl_->invoke([this] { impl_->window->hide(); });
}

void WindowsShell::setTrayIcon(const std::string& png) {
  // png can be captured by reference because invoke() returns only after the work has run or been
  // dropped.
  impl_->invoke([this, &png] { impl_->tray->setIcon(png); });
  if (impl_->browser) impl_->browser->setTrayIcon(png);
}

void WindowsShell::notify(const std::string& title, const std::string& body) {
  impl_->invoke([this, &title, &body] { (void)impl_->tray->balloon(title, body); });
}

void WindowsShell::setTrayTooltip(const std::string& text) {
  impl_->invoke([this, &text] { impl_->tray->setTooltip(text); });
  if (impl_->browser) impl_->browser->setTrayTooltip(text);
}

void WindowsShell::emitEvent(const std::string& name, const nlohmann::json& value) {
  if (impl_->browser)
    impl_->browser->emitEvent(name, value);
  else
    impl_->window->emitEvent(name, value);
}

std::optional<std::string> WindowsShell::chooseFolder(const std::string& title) {
  return pickFolder(title);
}

// On the UI thread, owned by its message window; false once the loop is over.
bool WindowsShell::setClipboard(const std::string& text) {
  bool taken = false;
  impl_->invoke([&] { taken = putOnClipboard(impl_->invoker, text); });
  return taken;
}

Error WindowsShell::openURL(const std::string& url) {
  if (impl_->browser) return impl_->browser->openURL(url);
  return impl_->opener.open(url);
}

Error WindowsShell::run() {
  Impl& impl = *impl_;
  Error browserErr;
  if (impl.browser) {
    // browserErr is written on this thread and read by run() only after the join, so it needs no
    // lock.
    impl.browserThread = std::thread([&] {
      browserErr = impl.browser->run();
      quit();  // the browser host stopping ends the program
    });
  }
  MSG msg;
  // GetMessageW gives 0 for the quit message and -1 for an error; both end the loop. Testing
  // quitting first lets a quit() made before run() end it at once.
  while (!impl.quitting && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (impl.browser) {
    impl.browser->quit();
    impl.browserThread.join();
  }
  {
    std::lock_guard lk(impl.mu);
    impl.ended = true;
  }
  // Work queued before ended was set still has callers waiting on it; without this last drain they
  // would wait forever.
  impl.runQueued();
  return browserErr;
}

// May be called from another thread and more than once. The flag is set before the message, which
// wakes a loop blocked in GetMessageW.
void WindowsShell::quit() {
  impl_->quitting = true;
  PostMessageW(impl_->invoker, kQuit, 0, 0);
  if (impl_->browser) impl_->browser->quit();
}

}  // namespace bv
