// The user's idle time from the last-input tick, with the two calls loaded on first use.
#include <windows.h>

#include "platform/system.h"
#include "platform/windows/idle.h"

namespace bv {
namespace {

struct LastInputInfo {
  uint32_t cbSize;
  uint32_t dwTime;
};

using GetLastInputInfoFn = BOOL(WINAPI*)(LastInputInfo*);
using GetTickCountFn = DWORD(WINAPI*)();

struct Calls {
  GetLastInputInfoFn lastInput = nullptr;
  GetTickCountFn tickCount = nullptr;

  Calls() {
    if (HMODULE user = LoadLibraryW(L"user32.dll"))
      lastInput = reinterpret_cast<GetLastInputInfoFn>(
          reinterpret_cast<void*>(GetProcAddress(user, "GetLastInputInfo")));
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
      tickCount = reinterpret_cast<GetTickCountFn>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "GetTickCount")));
  }
};

}  // namespace

bool inputWithinMinute(uint32_t tickNow, uint32_t lastInput) {
  return static_cast<uint32_t>(tickNow - lastInput) < 60000;
}

// Windows has one input tick for the session; the probe keeps nothing of its own.
struct IdleProbe::State {};

IdleProbe::IdleProbe() : s_(std::make_unique<State>()) {}
IdleProbe::IdleProbe(std::string) : IdleProbe() {}
IdleProbe::~IdleProbe() = default;

bool IdleProbe::userBusy() {
  static const Calls calls;  // made once, by whichever thread asks first
  if (!calls.lastInput || !calls.tickCount) return false;
  LastInputInfo info{sizeof(LastInputInfo), 0};
  if (!calls.lastInput(&info)) return false;
  return inputWithinMinute(calls.tickCount(), info.dwTime);
}

}  // namespace bv
