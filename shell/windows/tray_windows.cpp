#include "shell/windows/tray.h"

#include <shellapi.h>

#include "platform/windows/wide.h"

namespace bv {
namespace {

constexpr UINT kIconMessage = kTrayIconMessage;
constexpr UINT kIconID = 1;
constexpr UINT_PTR kAddTimer = 1;
constexpr WORD kProgramIcon = 1;  // the executable's icon resource

// text in at most n - 1 UTF-16 units and a terminator, never cutting a surrogate pair.
template <size_t N>
void copyCut(wchar_t (&out)[N], const std::string& text) {
  std::wstring w = wide(text);
  if (w.size() > N - 1) {
    w.resize(N - 1);
    if (IS_HIGH_SURROGATE(w.back())) w.pop_back();
  }
  lstrcpynW(out, w.c_str(), int(N));
}
enum MenuItem : UINT { kOpen = 1, kOpenSite, kQuit };

}  // namespace

HICON trayIconFromPNG(const std::string& png, UINT dpi) {
  if (png.empty()) return nullptr;
  // Icons may hold PNG data as they are; the system decodes and scales it.
  int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  return CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(png.data())),
                                  DWORD(png.size()), TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
}

NOTIFYICONDATAW balloonData(NOTIFYICONDATAW d, const std::string& title, const std::string& body) {
  d.uFlags |= NIF_INFO;
  copyCut(d.szInfoTitle, title);
  copyCut(d.szInfo, body);
  d.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  // The program's own icon; without one (a test program) the shell takes the tray's picture.
  d.hBalloonIcon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON,
                 GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED));
  return d;
}

struct Tray::Impl {
  TrayHandlers handlers;
  UINT addRetryMs = 0;
  NotifyIconCall call;
  HWND hwnd = nullptr;
  HICON icon = nullptr;
  std::string png;  // the icon's picture, made again when the DPI may have changed
  std::wstring tip = L"Brimvale Uploader";
  UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");

  NOTIFYICONDATAW data(UINT flags) const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = hwnd;
    d.uID = kIconID;
    d.uFlags = flags | NIF_SHOWTIP;
    d.uCallbackMessage = kIconMessage;
    d.hIcon = icon;
    lstrcpynW(d.szTip, tip.c_str(), ARRAYSIZE(d.szTip));
    return d;
  }

  // The icon from picture at the window's DPI; false (and the icon kept) when it is none.
  bool makeIcon(std::string picture) {
    HICON next = trayIconFromPNG(picture, GetDpiForWindow(hwnd));
    if (!next) return false;
    if (icon) DestroyIcon(icon);
    icon = next;
    png = std::move(picture);
    return true;
  }

  // At logon the notification area may not be there yet: tried again on a timer until it is.
  void add() {
    NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    if (!call(NIM_ADD, &d)) {
      SetTimer(hwnd, kAddTimer, addRetryMs, nullptr);
      return;
    }
    KillTimer(hwnd, kAddTimer);
    d.uVersion = NOTIFYICON_VERSION_4;
    call(NIM_SETVERSION, &d);
  }

  void menu(int x, int y) {
    HMENU m = CreatePopupMenu();
    AppendMenuW(m, MF_STRING, kOpen, L"Open");
    AppendMenuW(m, MF_STRING, kOpenSite, L"Open Brimvale");
    AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(m, MF_STRING, kQuit, L"Quit");
    // The menu closes when the user clicks elsewhere only if our window is in front.
    SetForegroundWindow(hwnd);
    UINT chosen = UINT(
        TrackPopupMenu(m, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, x, y, 0, hwnd, nullptr));
    PostMessageW(hwnd, WM_NULL, 0, 0);
    DestroyMenu(m);
    const std::function<void()>* fn = chosen == kOpen       ? &handlers.open
                                      : chosen == kOpenSite ? &handlers.openSite
                                      : chosen == kQuit     ? &handlers.quit
                                                            : nullptr;
    if (fn && *fn) (*fn)();
  }

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      return DefWindowProcW(h, msg, wp, lp);
    }
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self) return DefWindowProcW(h, msg, wp, lp);
    if (msg == kIconMessage) {
      switch (LOWORD(lp)) {
        case NIN_SELECT:
        case NIN_KEYSELECT:
          if (self->handlers.click) self->handlers.click();
          break;
        case WM_CONTEXTMENU: self->menu(short(LOWORD(wp)), short(HIWORD(wp))); break;
        case NIN_BALLOONUSERCLICK:
          if (self->handlers.open) self->handlers.open();
          break;
        default: break;
      }
      return 0;
    }
    if (msg == WM_TIMER && wp == kAddTimer) {
      self->add();
      return 0;
    }
    // Explorer restarted, or the DPI changed: the icon is gone, add it again at the new size.
    if (msg == self->taskbarCreated) {
      self->makeIcon(self->png);
      self->add();
      return 0;
    }
    // The uninstaller asks a running copy to end; so does the end of the session.
    if (msg == WM_CLOSE || (msg == WM_ENDSESSION && wp)) {
      if (self->handlers.quit) self->handlers.quit();
      return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }
};

std::unique_ptr<Tray> Tray::create(TrayHandlers handlers, UINT addRetryMs, NotifyIconCall call) {
  std::unique_ptr<Tray> t(new Tray());
  t->impl_ = std::make_unique<Impl>();
  t->impl_->handlers = std::move(handlers);
  t->impl_->addRetryMs = addRetryMs;
  t->impl_->call = std::move(call);
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Impl::proc;
  wc.hInstance = inst;
  wc.lpszClassName = kTrayWindowClass;
  RegisterClassExW(&wc);
  // A top-level window that is never shown: message-only windows miss "TaskbarCreated".
  t->hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"Brimvale Uploader", WS_POPUP, 0,
                             0, 0, 0, nullptr, nullptr, inst, t->impl_.get());
  if (!t->hwnd_) return nullptr;
  t->impl_->hwnd = t->hwnd_;
  t->impl_->add();
  return t;
}

Tray::~Tray() {
  if (!impl_) return;
  NOTIFYICONDATAW d = impl_->data(0);
  impl_->call(NIM_DELETE, &d);
  if (impl_->icon) DestroyIcon(impl_->icon);
  if (hwnd_) DestroyWindow(hwnd_);
}

void Tray::setIcon(const std::string& png) {
  if (!impl_->makeIcon(png)) return;
  NOTIFYICONDATAW d = impl_->data(NIF_ICON);
  impl_->call(NIM_MODIFY, &d);
}

void Tray::setTooltip(const std::string& text) {
  std::wstring tip = wide(text);
  // The tip holds 127 characters; never cut a surrogate pair in two.
  if (tip.size() > 127) {
    tip.resize(127);
    if (IS_HIGH_SURROGATE(tip.back())) tip.pop_back();
  }
  impl_->tip = tip;
  NOTIFYICONDATAW d = impl_->data(NIF_TIP);
  impl_->call(NIM_MODIFY, &d);
}

bool Tray::balloon(const std::string& title, const std::string& body) {
  NOTIFYICONDATAW d = balloonData(impl_->data(0), title, body);
  return impl_->call(NIM_MODIFY, &d) != FALSE;
}

std::optional<Rect> Tray::iconRect() const {
  NOTIFYICONIDENTIFIER id{};
  id.cbSize = sizeof id;
  id.hWnd = hwnd_;
  id.uID = kIconID;
  RECT r;
  if (FAILED(Shell_NotifyIconGetRect(&id, &r))) return std::nullopt;
  return Rect{r.left, r.top, r.right, r.bottom};
}

}  // namespace bv
