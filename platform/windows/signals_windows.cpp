// Console control events (Ctrl+C, the console closing, log-off, shutdown) as end requests.
// The system calls the handler on a thread of its own.
#include <windows.h>

#include <mutex>

#include "platform/signals.h"

namespace bv {

namespace {

std::mutex handlerMu;
std::function<void()>* handler = nullptr;

BOOL WINAPI onControl(DWORD) {
  std::lock_guard lk(handlerMu);
  if (!handler) return FALSE;
  (*handler)();
  return TRUE;
}

}  // namespace

struct EndRequests::State {
  std::function<void()> fn;
};

EndRequests::EndRequests(std::function<void()> fn) : s_(std::make_unique<State>()) {
  s_->fn = std::move(fn);
  {
    std::lock_guard lk(handlerMu);
    handler = &s_->fn;
  }
  SetConsoleCtrlHandler(onControl, TRUE);
}

EndRequests::~EndRequests() {
  SetConsoleCtrlHandler(onControl, FALSE);
  std::lock_guard lk(handlerMu);
  handler = nullptr;
}

}  // namespace bv
