/*
 * Runs queued functions one after another on the environment's thread by way of a message-only
 * window, and keeps the ledger. bindThread() has to come first, as it records the thread and
 * creates the window that later() posts to. later() puts a function in ready, or in timed behind a
 * window timer; proc() moves the due ones to ready, and runReady() empties it. One mutex guards
 * both queues, while dispatching is touched on the loop's thread alone.
 */
#include "runtime.h"

#include <objbase.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

namespace standin {

namespace {

constexpr UINT kRun = WM_APP + 1;
const wchar_t kClass[] = L"BrimvaleStandInRuntime";

struct Loop {
  DWORD thread = 0;
  HWND hwnd = nullptr;
  std::mutex mu;
  std::deque<std::function<void()>> ready;          // guarded by mu
  std::map<UINT_PTR, std::function<void()>> timed;  // guarded by mu
  UINT_PTR nextTimer = 1;
  bool dispatching = false;
};

Loop& loop() {
  static Loop l;
  return l;
}

void runReady() {
  Loop& l = loop();
  if (l.dispatching) {  // a handler runs a loop of its own: events wait until it returns
    ++ledger().reentered;
    // Setting the same timer id again replaces the timer, so repeated attempts leave one retry
    // pending. Its WM_TIMER finds nothing in timed and just posts kRun.
    SetTimer(l.hwnd, 0, 20, nullptr);
    return;
  }
  for (;;) {
    std::function<void()> fn;
    {
      // The lock ends before fn runs, because fn may call later(), which takes the same mutex.
      std::lock_guard lk(l.mu);
      if (l.ready.empty()) return;
      fn = std::move(l.ready.front());
      l.ready.pop_front();
    }
    l.dispatching = true;
    fn();
    l.dispatching = false;
  }
}

LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Loop& l = loop();
  if (msg == kRun) {
    runReady();
    return 0;
  }
  if (msg == WM_TIMER) {
    // Window timers repeat, so this one is stopped at its first tick.
    KillTimer(h, wp);
    std::lock_guard lk(l.mu);
    if (auto it = l.timed.find(wp); it != l.timed.end()) {
      l.ready.push_back(std::move(it->second));
      l.timed.erase(it);
    }
    PostMessageW(h, kRun, 0, 0);
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

Ledger& ledger() {
  static Ledger l;
  return l;
}

void bindThread() {
  Loop& l = loop();
  // Another environment on the same thread keeps the window and what is queued for it.
  if (l.thread == GetCurrentThreadId() && l.hwnd) return;
  l.thread = GetCurrentThreadId();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
  l.hwnd =
      CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

// Before bindThread() the stored id is 0, which no calling thread has, so the answer is false.
bool onThread() { return GetCurrentThreadId() == loop().thread; }

HRESULT wrongThread() {
  ++ledger().wrongThread;
  return RPC_E_WRONG_THREAD;
}

// Without a delay this may be called from any thread, as Channel's reader does. SetTimer needs the
// thread that owns the window, so a delayed call has to come from there.
void later(std::function<void()> fn, UINT delayMs) {
  Loop& l = loop();
  std::lock_guard lk(l.mu);
  if (delayMs == 0) {
    l.ready.push_back(std::move(fn));
    PostMessageW(l.hwnd, kRun, 0, 0);
    return;
  }
  UINT_PTR id = ++l.nextTimer;  // timer 0 is the retry of a deferred run
  l.timed[id] = std::move(fn);
  SetTimer(l.hwnd, id, delayMs, nullptr);
}

void saveLedger() {
  static std::mutex mu;
  std::wstring path = envText(L"BRIMVALE_WEBVIEW2_LEDGER");
  if (path.empty()) return;
  Ledger& l = ledger();
  char text[256];
  int n =
      std::snprintf(text, sizeof text,
                    "{\"live\":%ld,\"overReleases\":%ld,\"wrongThread\":%ld,\"reentered\":%ld,"
                    "\"focused\":%ld,\"loaded\":%ld,\"positionChanges\":%ld}",
                    l.live.load(), l.overReleases.load(), l.wrongThread.load(), l.reentered.load(),
                    l.focused.load(), l.loaded.load(), l.positionChanges.load());
  std::lock_guard lk(mu);
  std::wstring part = path + L".part";  // whole or not at all for the reader
  HANDLE f = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  WriteFile(f, text, DWORD(n), &wrote, nullptr);
  CloseHandle(f);
  MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Null when the allocation fails, which giveString reports as E_OUTOFMEMORY.
LPWSTR coString(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) wmemcpy(p, s.c_str(), s.size() + 1);
  return p;
}

std::string utf8(const std::wstring& w) {
  // The first call measures and the second fills. The length passed in leaves out the terminator,
  // so n does not count one.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring utf16(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// A variable that is unset, empty or longer than 4095 characters reads as empty text.
std::wstring envText(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, ARRAYSIZE(buf));
  return n && n < ARRAYSIZE(buf) ? std::wstring(buf, n) : std::wstring();
}

}  // namespace standin
