// The stand-in runtime's own state: the thread it belongs to, its message loop hook and the
// ledger of what its users did wrong.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

namespace standin {

// What the tests read back (StandInCounts).
struct Ledger {
  std::atomic<long> live{0};          // objects handed out and not yet released
  std::atomic<long> overReleases{0};  // Release on an object already at zero
  std::atomic<long> wrongThread{0};   // calls from a thread other than the environment's
  std::atomic<long> reentered{0};     // the loop ran again inside an event handler
  std::atomic<long> positionChanges{0};
  std::atomic<long> hostMessages{0};  // PostWebMessageAsJson
  std::atomic<long> focused{0};       // MoveFocus: the window was brought up
  std::atomic<long> loaded{0};        // navigations that completed with success
};
Ledger& ledger();
// Writes the ledger to the file BRIMVALE_WEBVIEW2_LEDGER names, if any, for a test outside.
void saveLedger();

// The environment's thread: every call but AddRef/Release must come from it.
void bindThread();
bool onThread();
HRESULT wrongThread();  // counts the call; RPC_E_WRONG_THREAD

// Runs fn from the environment thread's message loop after delayMs, one at a time: never
// inside another event handler.
void later(std::function<void()> fn, UINT delayMs = 0);

// A copy the caller frees with CoTaskMemFree.
LPWSTR coString(const std::wstring& s);
std::string utf8(const std::wstring& w);
std::wstring utf16(const std::string& s);
std::wstring envText(const wchar_t* name);

}  // namespace standin
