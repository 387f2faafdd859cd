// The running copy holds a named mutex of the user's session and a hidden window of a
// known class on a thread of its own; a later launch finds the window and says so.
#include <windows.h>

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
  std::function<void()> fn;

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    } else if (msg == kLaunched) {
      auto* self = reinterpret_cast<State*>(GetWindowLongPtrW(h, GWLP_USERDATA));
      if (self && self->fn) self->fn();
      return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }
};

SingleInstance::SingleInstance(const std::string& id) : s_(std::make_unique<State>()) {
  s_->cls = windowClass(id);
  // "Local\" names live in the user's session.
  s_->mutex = CreateMutexW(nullptr, TRUE, (L"Local\\" + wide(id)).c_str());
  if (s_->mutex && GetLastError() != ERROR_ALREADY_EXISTS) return;
  secondary_ = true;
  // The running copy may still be making its window: look for it for about two seconds.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (HWND other = FindWindowExW(HWND_MESSAGE, nullptr, s_->cls.c_str(), nullptr)) {
      DWORD_PTR ignored;
      SendMessageTimeoutW(other, kLaunched, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
      return;
    }
    Sleep(100);
  }
}

SingleInstance::~SingleInstance() {
  if (s_->hwnd) PostMessageW(s_->hwnd, WM_CLOSE, 0, 0);
  if (s_->thread.joinable()) s_->thread.join();
  if (s_->mutex) CloseHandle(s_->mutex);
}

void SingleInstance::onLaunch(std::function<void()> fn) {
  if (secondary_ || s_->thread.joinable()) return;
  s_->fn = std::move(fn);
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s_->thread = std::thread([s = s_.get(), made] {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = State::proc;
    wc.hInstance = inst;
    wc.lpszClassName = s->cls.c_str();
    RegisterClassExW(&wc);
    s->hwnd =
        CreateWindowExW(0, s->cls.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, s);
    SetEvent(made);
    if (!s->hwnd) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_CLOSE && msg.hwnd == s->hwnd) break;
      DispatchMessageW(&msg);
    }
    DestroyWindow(s->hwnd);
  });
  WaitForSingleObject(made, INFINITE);
  CloseHandle(made);
}

}  // namespace bv
