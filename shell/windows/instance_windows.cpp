// The running copy holds a named mutex of the user's session and, from its first moment, a
// hidden window of a known class on a thread of its own; a later launch finds the window and
// says so. Launches before the handler is set wait for it, so one during start-up is kept.
#include <windows.h>

#include <mutex>
#include <string>
#include <thread>

#include "shell/instance.h"
#include "platform/windows/wide.h"

namespace bv {

namespace {

constexpr UINT kLaunched = WM_APP + 3;

std::wstring windowClass(const std::string& id) { return L"BrimvaleInstance:" + wide(id); }

}  // namespace

struct SingleInstance::State {
  HANDLE mutex = nullptr;
  std::wstring cls;
  HWND hwnd = nullptr;
  std::thread thread;
  std::mutex mu;
  std::function<void()> fn;  // guarded by mu
  int waiting = 0;           // launches before fn was set; guarded by mu

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    } else if (msg == kLaunched) {
      if (auto* self = reinterpret_cast<State*>(GetWindowLongPtrW(h, GWLP_USERDATA)))
        self->launched();
      return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }

  void launched() {
    std::function<void()> call;
    {
      std::lock_guard lk(mu);
      if (!fn) {
        ++waiting;
        return;
      }
      call = fn;
    }
    call();
  }

  void listen() {
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread = std::thread([this, made] {
      HINSTANCE inst = GetModuleHandleW(nullptr);
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = proc;
      wc.hInstance = inst;
      wc.lpszClassName = cls.c_str();
      RegisterClassExW(&wc);
      hwnd = CreateWindowExW(0, cls.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, this);
      SetEvent(made);
      if (!hwnd) return;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_CLOSE && msg.hwnd == hwnd) break;
        DispatchMessageW(&msg);
      }
      DestroyWindow(hwnd);
    });
    WaitForSingleObject(made, INFINITE);
    CloseHandle(made);
  }
};

SingleInstance::SingleInstance(const std::string& id) : s_(std::make_unique<State>()) {
  s_->cls = windowClass(id);
  // "Local\" names live in the user's session.
  s_->mutex = CreateMutexW(nullptr, TRUE, (L"Local\\" + wide(id)).c_str());
  if (s_->mutex && GetLastError() != ERROR_ALREADY_EXISTS) {
    s_->listen();
    return;
  }
  // The running copy may still be making its window, or ending: ask it, or take its place
  // once it has gone, for about ten seconds.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (HWND other = FindWindowExW(HWND_MESSAGE, nullptr, s_->cls.c_str(), nullptr)) {
      DWORD_PTR ignored;
      if (SendMessageTimeoutW(other, kLaunched, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored)) {
        secondary_ = true;
        return;
      }
    }
    if (s_->mutex) {
      DWORD got = WaitForSingleObject(s_->mutex, 100);
      if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
        s_->listen();
        return;
      }
    } else {
      Sleep(100);
    }
  }
  secondary_ = true;
}

SingleInstance::~SingleInstance() {
  endLaunches();
  if (s_->mutex) CloseHandle(s_->mutex);
}

void SingleInstance::endLaunches() {
  if (s_->hwnd) PostMessageW(s_->hwnd, WM_CLOSE, 0, 0);
  if (s_->thread.joinable()) s_->thread.join();
  s_->hwnd = nullptr;
}

void SingleInstance::onLaunch(std::function<void()> fn, std::string) {
  if (secondary_) return;
  int missed;
  {
    std::lock_guard lk(s_->mu);
    if (s_->fn) return;
    s_->fn = std::move(fn);
    missed = s_->waiting;
  }
  // Launches during start-up are answered now, on the guard's thread as later ones are.
  for (int i = 0; i < missed && s_->hwnd; ++i) PostMessageW(s_->hwnd, kLaunched, 0, 0);
}

}  // namespace bv
