// The Windows host under Wine: the window as created, and the browser fallback without a runtime.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

TEST(WindowsShell, QuitBeforeRunReturnsAtOnce) {
  auto shell = WindowsShell::open(WindowsShellOptions{});
  ASSERT_FALSE(shell.err) << shell.err.text();
  shell.value->quit();
  EXPECT_FALSE(shell.value->run());
}

}  // namespace
}  // namespace bv
