// The Windows host under Wine: the window as created, and the browser fallback without a runtime.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/instance.h"
#include "shell/webview2/webview2_window.h"
#include "shell/windows/tray.h"
#include "shell/windows/windows_shell.h"

namespace bv {
namespace {

TEST(WebView2HostWindow, IsAHiddenTopmostToolPopupSizedForTheDpiThatCloseOnlyHides) {
  HWND w = WebView2Window::createHostWindow(nullptr);
  ASSERT_NE(w, nullptr);
  LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_VISIBLE));
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);  // no taskbar button
  EXPECT_FALSE(ex & WS_EX_APPWINDOW);
  RECT r;
  GetWindowRect(w, &r);
  int dpi = int(GetDpiForSystem());
  EXPECT_EQ(r.right - r.left, MulDiv(400, dpi, 96));
  EXPECT_EQ(r.bottom - r.top, MulDiv(640, dpi, 96));

  ShowWindow(w, SW_SHOWNOACTIVATE);
  SendMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_FALSE(IsWindowVisible(w));
  DestroyWindow(w);
}

// A 48 x 48 picture: bigger than the notification area shows at any of the DPIs below.
const std::string kBigPNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x30"
    "\x00\x00\x00\x30\x08\x06\x00\x00\x00\x57\x02\xf9\x87\x00\x00\x00\x44\x49\x44\x41"
    "\x54\x78\xda\xed\xcf\x31\x0d\x00\x00\x08\x00\x20\x93\x98\xc4\xfe\xb3\x95\x56\xf0"
    "\x75\xe3\x20\x00\xd1\x95\xf3\x59\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08"
    "\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08"
    "\x08\x08\x08\x5c\x2d\xed\xe1\x2a\x1e\xf0\xaf\x55\xd6\x00\x00\x00\x00\x49\x45\x4e"
    "\x44\xae\x42\x60\x82",
    125);

TEST(TrayIcon, IsMadeAtTheSmallIconSizeOfTheDpi) {
  for (UINT dpi : {96u, 144u, 192u}) {
    HICON icon = trayIconFromPNG(kBigPNG, dpi);
    ASSERT_NE(icon, nullptr) << dpi;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
    int want = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
    EXPECT_EQ(bm.bmWidth, want) << dpi;
    EXPECT_EQ(info.hbmColor ? bm.bmHeight : bm.bmHeight / 2, want) << dpi;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  EXPECT_EQ(trayIconFromPNG("", 96), nullptr);
  EXPECT_EQ(trayIconFromPNG("not a picture", 96), nullptr);
}

// A notification area found before the desktop's own (Wine's shell32 offers each icon to the
// first "Shell_TrayWnd" as WM_COPYDATA with the NIM_ code and the icon's window): it refuses the
// first offers of this process's icon, as one not ready yet at logon does. Icons of other test
// programs running beside this one reach it too; it takes those and does not count them.
struct NotificationArea {
  static inline int adds = 0, refusals = 0;
  HWND hwnd = nullptr;

  explicit NotificationArea(int refuse) {
    adds = 0;
    refusals = refuse;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Shell_TrayWnd";
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0,
                           0, 0, nullptr, nullptr, wc.hInstance, nullptr);
  }
  ~NotificationArea() {
    DestroyWindow(hwnd);
    UnregisterClassW(L"Shell_TrayWnd", GetModuleHandleW(nullptr));
  }
  NotificationArea(const NotificationArea&) = delete;
  NotificationArea& operator=(const NotificationArea&) = delete;

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != WM_COPYDATA) return DefWindowProcW(h, msg, wp, lp);
    if (reinterpret_cast<COPYDATASTRUCT*>(lp)->dwData != NIM_ADD) return TRUE;
    DWORD sender = 0;
    GetWindowThreadProcessId(reinterpret_cast<HWND>(wp), &sender);
    if (sender != GetCurrentProcessId()) return TRUE;
    return ++adds > refusals;
  }
};

// Runs this thread's messages until done() holds or ms have passed; done() at the end.
template <class F>
bool pumpUntil(F done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return done();
}

TEST(TrayIcon, IsOfferedAgainUntilTheNotificationAreaTakesItAndThenNoMore) {
  NotificationArea area(2);
  ASSERT_NE(area.hwnd, nullptr);
  auto tray = Tray::create({}, 10);
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(pumpUntil([] { return NotificationArea::adds == 3; }, 5000));
  pumpUntil([] { return false; }, 200);  // twenty retry periods more
  EXPECT_EQ(NotificationArea::adds, 3);
}

// The program takes the guard first and sets the handler once its window is up, seconds later:
// a launch in between is answered then, not lost.
TEST(SingleInstance, ALaunchDuringTheRunningCopysStartUpIsAnsweredOnceItIsReady) {
  SingleInstance running("com.brimvale.test-instance");
  ASSERT_FALSE(running.secondary());
  {
    SingleInstance second("com.brimvale.test-instance");
    EXPECT_TRUE(second.secondary());
  }
  std::promise<void> launched;
  running.onLaunch([&] { launched.set_value(); });
  EXPECT_EQ(launched.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// No WebView2 runtime (nor its loader) beside this test: the page goes to the browser host,
// with the native tray icon above it.
TEST(WindowsShell, WithoutARuntimeServesThePageToTheBrowserAndEndsOnQuitFromAnyThread) {
  std::atomic<int> calls{0};
  WindowsShellOptions o;
  o.handlers.call = [&](const std::string&, const nlohmann::json&) -> Result<nlohmann::json> {
    ++calls;
    return nlohmann::json();
  };
  o.browser.testHooks = true;
  auto shell = WindowsShell::open(std::move(o));
  ASSERT_FALSE(shell.err) << shell.err.text();
  EXPECT_EQ(shell.value->browserAddress().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_NE(FindWindowW(kTrayWindowClass, nullptr), nullptr);

  // Work from another thread reaches the tray through the loop; then quit ends the loop.
  std::thread other([&] {
    shell.value->setTrayTooltip("Brimvale Uploader - 3 photos left");
    shell.value->hideWindow();
    shell.value->quit();
  });
  Error err = shell.value->run();
  other.join();
  EXPECT_FALSE(err) << err.text();
  // After the loop, calls from other threads return at once.
  std::thread late([&] { shell.value->setTrayTooltip("later"); });
  late.join();
}

// The notification goes to the icon's balloon with the program's icon; its click opens the
// window as the menu's Open does.
TEST(Tray, ABalloonCarriesTheNotificationAndItsClickOpens) {
  NOTIFYICONDATAW d = balloonData(NOTIFYICONDATAW{}, "Garden Wedding is uploaded", "302 photos");
  EXPECT_TRUE(d.uFlags & NIF_INFO);
  EXPECT_EQ(d.dwInfoFlags, DWORD(NIIF_USER | NIIF_LARGE_ICON));
  EXPECT_STREQ(d.szInfoTitle, L"Garden Wedding is uploaded");
  EXPECT_STREQ(d.szInfo, L"302 photos");
  // A title past the 63 units that fit is cut before a character of two units, not inside it.
  std::string longTitle = std::string(62, 'a') + "\xF0\x9F\x93\xB7 is uploaded";
  d = balloonData(NOTIFYICONDATAW{}, longTitle, "");
  EXPECT_EQ(std::wstring(d.szInfoTitle), std::wstring(62, L'a'));

  // The shell gets the balloon for the icon it added; the calls are recorded, not shown.
  struct Call {
    DWORD message;
    NOTIFYICONDATAW data;
  };
  std::vector<Call> calls;
  auto record = [&](DWORD message, NOTIFYICONDATAW* data) {
    calls.push_back({message, *data});
    return TRUE;
  };
  std::atomic<int> opened{0};
  TrayHandlers h;
  h.open = [&] { ++opened; };
  auto tray = Tray::create(std::move(h), 2000, record);
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(
      tray->balloon("Garden Wedding is uploaded", "Garden Wedding: 2 photos did not upload"));
  ASSERT_GE(calls.size(), 2u);
  const Call& added = calls.front();
  const Call& shown = calls.back();
  EXPECT_EQ(added.message, DWORD(NIM_ADD));
  EXPECT_EQ(shown.message, DWORD(NIM_MODIFY));
  EXPECT_EQ(shown.data.hWnd, tray->hwnd());
  EXPECT_EQ(shown.data.uID, added.data.uID);
  EXPECT_EQ(shown.data.cbSize, DWORD(sizeof(NOTIFYICONDATAW)));
  EXPECT_TRUE(shown.data.uFlags & NIF_INFO);
  EXPECT_EQ(shown.data.dwInfoFlags, DWORD(NIIF_USER | NIIF_LARGE_ICON));
  EXPECT_STREQ(shown.data.szInfoTitle, L"Garden Wedding is uploaded");
  EXPECT_STREQ(shown.data.szInfo, L"Garden Wedding: 2 photos did not upload");
  SendMessageW(tray->hwnd(), kTrayIconMessage, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
  EXPECT_EQ(opened, 1);
}

// The clipboard's text in Unicode, or nullopt when it holds none.
std::optional<std::wstring> clipboardText() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE mem = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(mem))) {
      text = p;
      GlobalUnlock(mem);
    }
  }
  CloseClipboard();
  return text;
}

TEST(WindowsShell, TheClipboardTakesTextFromAnyThreadWhileTheLoopRuns) {
  auto shell = WindowsShell::open(WindowsShellOptions{});
  ASSERT_FALSE(shell.err) << shell.err.text();
  std::thread worker([&] {
    EXPECT_TRUE(shell.value->setClipboard("https://annaberg.example/emma-liam ß"));
    EXPECT_EQ(clipboardText(), L"https://annaberg.example/emma-liam \u00df");
    shell.value->quit();
  });
  EXPECT_FALSE(shell.value->run());
  worker.join();
  std::thread late([&] { EXPECT_FALSE(shell.value->setClipboard("later")); });
  late.join();
}

TEST(WindowsShell, QuitBeforeRunReturnsAtOnce) {
  auto shell = WindowsShell::open(WindowsShellOptions{});
  ASSERT_FALSE(shell.err) << shell.err.text();
  shell.value->quit();
  EXPECT_FALSE(shell.value->run());
}

}  // namespace
}  // namespace bv
