// The host window: its class, its procedure and what the program does with it.
#include "shell/webview2/window_impl.h"

namespace bv {

namespace {

// Sizes at 96 dpi, scaled by createHostWindow: at 144 dpi the window becomes 600 by 960 pixels.
constexpr int kWidth = 400, kHeight = 640;
const wchar_t kClassName[] = L"BrimvaleUploaderWindow";

}  // namespace

LRESULT CALLBACK WebView2Window::Impl::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_NCCREATE has stored the pointer. Windows sends some messages before that one,
  // and the controller arrives later still, hence the tests in the cases below.
  auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      // Falls through to DefWindowProcW, whose nonzero answer lets the creation go on; returning 0
      // here would abort it.
      break;
    }
    case WM_CLOSE:  // closing only hides; the program lives in the tray
      ShowWindow(h, SW_HIDE);
      return 0;
    case WM_SIZE:
      if (self && self->controller) self->fitView();
      return 0;
    case WM_MOVE:  // the web view places its popups (menus, pickers) from the parent's place
      if (self && self->controller) self->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DPICHANGED: {
      auto* r = reinterpret_cast<RECT*>(lp);
      // lp holds the rectangle Windows suggests for the new scale. Resizing to it brings a
      // WM_SIZE, which refits the view.
      SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_TIMER:
      // Setting failure ends the loop in create(). The timer is killed on its first tick, as a
      // window timer would otherwise repeat.
      if (self && wp == kReadyTimer && !self->ready)
        self->failure = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
      KillTimer(h, kReadyTimer);
      return 0;
    case kRunPosted:
      if (self) self->runPosted();
      return 0;
    case kStartDrag: {  // after the web view's event returned: the move loop is modal
      // The mouse capture must be given up before the system's move loop can take it. The message
      // then imitates a press on a title bar, which this popup window lacks.
      ReleaseCapture();
      DWORD at = GetMessagePos();
      SendMessageW(h, WM_NCLBUTTONDOWN, HTCAPTION, LPARAM(at));
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

void WebView2Window::Impl::runPosted() {
  for (;;) {
    std::function<void()> fn;
    {
      // The lock covers only the queue and is released before fn runs, so fn may itself take mu.
      // Work queued meanwhile is picked up in the same pass, in first-in order.
      std::lock_guard lk(mu);
      if (posted.empty()) return;
      fn = std::move(posted.front());
      posted.pop_front();
    }
    fn();
  }
}

HRESULT WebView2Window::Impl::fitView() {
  RECT r;
  // proc ignores this error, but controllerReady treats it as a failed start.
  if (!controller || !GetClientRect(hwnd, &r)) return E_UNEXPECTED;
  return controller->put_Bounds(r);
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
  // Without WS_VISIBLE the window starts hidden until showAt. The tool window style keeps it off
  // the taskbar, and impl reaches proc through the creation parameters.
  return CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClassName, L"Brimvale Uploader",
                         WS_POPUP, 0, 0, MulDiv(kWidth, int(dpi), 96),
                         MulDiv(kHeight, int(dpi), 96), nullptr, nullptr, inst, impl);
}

WebView2Window::~WebView2Window() {
  if (impl_) {
    // The order matters: running calls are joined while the controller and window still exist,
    // then the web view closes, and its parent window goes last. impl_ outlives this body, so
    // proc's pointer holds during DestroyWindow.
    impl_->calls.joinAll();
    if (impl_->controller) impl_->controller->Close();
  }
  if (hwnd_) DestroyWindow(hwnd_);
}

void WebView2Window::showAt(int x, int y) {
  SetWindowPos(hwnd_, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  SetForegroundWindow(hwnd_);
  // Moves the keyboard focus on into the page; otherwise it would stay with the host window.
  if (impl_->controller) impl_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2Window::hide() { ShowWindow(hwnd_, SW_HIDE); }

bool WebView2Window::visible() const { return IsWindowVisible(hwnd_) != FALSE; }

}  // namespace bv
