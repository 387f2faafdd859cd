// The WebView2 window through the stand-in runtime beside this program: what the window asks
// of the runtime, on which thread, and that every object it was handed is released.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/webview2/webview2_window.h"

namespace bv {
namespace {

struct Counts {
  long live, overReleases, wrongThread, reentered, positionChanges, hostMessages;
};

HMODULE standIn() { return GetModuleHandleW(L"WebView2Loader.dll"); }

Counts counts() {
  Counts c{};
  auto read = reinterpret_cast<void (*)(Counts*)>(
      reinterpret_cast<void (*)()>(GetProcAddress(standIn(), "StandInRead")));
  if (read) read(&c);
  return c;
}

void pageSays(const std::wstring& json, const std::vector<std::wstring>& files = {}) {
  auto say = reinterpret_cast<void (*)(const wchar_t*, const wchar_t* const*, int)>(
      reinterpret_cast<void (*)()>(GetProcAddress(standIn(), "StandInPageMessage")));
  std::vector<const wchar_t*> f;
  for (const std::wstring& s : files) f.push_back(s.c_str());
  say(json.c_str(), f.data(), int(f.size()));
}

// Runs this thread's messages until done() holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

WebView2Options pageOptions(bool served) {
  WebView2Options o;
  o.asset = [served](const std::string& path) -> std::optional<PageAsset> {
    if (!served || path != "/index.html") return std::nullopt;
    return PageAsset{"<!doctype html><title>page</title>", "text/html"};
  };
  return o;
}

// Runs fn on a new thread, as the program's window thread: one that has not set up COM.
void onNewThread(const std::function<void()>& fn) { std::thread(fn).join(); }

TEST(WebView2Window, IsReadyOnlyOnceItsPageLoadedOnAThreadItSetsUpForCOM) {
  struct Case {
    const char* what;
    bool served;
    bool multithreaded;  // the thread joined the multithreaded apartment first
    bool ready;
  };
  for (const Case& c : {Case{"the page is served", true, false, true},
                        Case{"the page is missing", false, false, false},
                        Case{"a multithreaded thread", true, true, false}}) {
    SCOPED_TRACE(c.what);
    onNewThread([&] {
      if (c.multithreaded) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      {
        auto w = WebView2Window::create(pageOptions(c.served));
        EXPECT_EQ(!w.err, c.ready) << w.err.text();
      }
      EXPECT_TRUE(pumpUntil([] { return counts().live == 0; }));
      if (c.multithreaded) CoUninitialize();
    });
  }
  Counts n = counts();
  EXPECT_EQ(n.live, 0);
  EXPECT_EQ(n.overReleases, 0);
  EXPECT_EQ(n.wrongThread, 0);
  EXPECT_EQ(n.reentered, 0);
}

// A start slower than the window waits for: the runtime's late answers find nothing freed
// and nothing of theirs is kept.
TEST(WebView2Window, GivingUpOnASlowStartReleasesWhatTheRuntimeAnswersLater) {
  SetEnvironmentVariableW(L"BRIMVALE_WEBVIEW2_START_MS", L"300");
  onNewThread([] {
    WebView2Options o = pageOptions(true);
    o.readyLimitMs = 20;
    EXPECT_TRUE(WebView2Window::create(std::move(o)).err);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    pumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(counts().live, 0);
  });
  SetEnvironmentVariableW(L"BRIMVALE_WEBVIEW2_START_MS", nullptr);
  EXPECT_EQ(counts().overReleases, 0);
}

TEST(WebView2Window, TellsMovesTakesDropsAndAnswersCallsOnItsOwnThread) {
  onNewThread([] {
    std::vector<std::string> dropped;
    std::atomic<int> calls{0};
    WebView2Options o = pageOptions(true);
    o.dropped = [&](std::vector<std::string> paths) { dropped = std::move(paths); };
    o.call = [&](const std::string& name, const nlohmann::json&) -> Result<nlohmann::json> {
      ++calls;
      return nlohmann::json(name);
    };
    auto w = WebView2Window::create(std::move(o));
    ASSERT_FALSE(w.err) << w.err.text();

    long moves = counts().positionChanges;
    SetWindowPos(w.value->hwnd(), nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_GT(counts().positionChanges, moves);

    pageSays(L"{\"drop\":true}", {L"C:\\Photos\\Okafor", L"C:\\Photos\\\u00c5se.jpg"});
    EXPECT_TRUE(pumpUntil([&] { return !dropped.empty(); }));
    EXPECT_EQ(dropped,
              (std::vector<std::string>{"C:\\Photos\\Okafor", "C:\\Photos\\\xc3\x85se.jpg"}));

    // A call runs on a task; its answer and an event from another thread reach the page on the
    // window's thread.
    long sent = counts().hostMessages;
    pageSays(L"{\"id\":1,\"name\":\"GetView\",\"args\":[]}");
    std::thread([&] { w.value->emitEvent("view", nlohmann::json::object()); }).join();
    EXPECT_TRUE(pumpUntil([&] { return counts().hostMessages == sent + 2; }));
    EXPECT_EQ(calls, 1);
    w.value.reset();
    EXPECT_TRUE(pumpUntil([] { return counts().live == 0; }));
  });
  EXPECT_EQ(counts().wrongThread, 0);
  EXPECT_EQ(counts().reentered, 0);
  EXPECT_EQ(counts().overReleases, 0);
}

}  // namespace
}  // namespace bv
