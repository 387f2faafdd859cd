// The start-up entry under the user's Run key, the program's path and the computer's name.
#include <windows.h>

#include "platform/system.h"
#include "platform/windows/wide.h"

namespace bv {
namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kValueName[] = L"Brimvale Uploader";

// Closes the registry key on whichever path leaves the function that opened it; a handle still
// null is left alone.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

}  // namespace

Result<std::string> programPath() {
  std::wstring buf(MAX_PATH, L'\0');
  // A result equal to the buffer size means the path was cut, so the loop doubles the buffer, 260
  // to 520 characters and on, until the result is smaller than the buffer.
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return lastError("program path");
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);  // cut short: try a larger buffer
  }
}

Error setAutostart(bool on) {
  Key key;
  LSTATUS st = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                               &key.h, nullptr);
  if (st != ERROR_SUCCESS) return winError("autostart: open the Run key", static_cast<DWORD>(st));
  if (!on) {
    st = RegDeleteValueW(key.h, kValueName);
    // An entry that was already gone counts as removed, so switching off twice succeeds.
    if (st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND) return {};
    return winError("autostart: delete the entry", static_cast<DWORD>(st));
  }
  Result<std::string> self = programPath();
  if (self.err) return self.err;
  // The quotes keep a path with spaces together as one word of the command line, apart from the
  // --background that follows.
  std::wstring data = L"\"" + wide(self.value) + L"\" --background";
  // The size is in bytes and counts the closing null, which REG_SZ data must include: 10
  // characters are stored as 22 bytes.
  st = RegSetValueExW(key.h, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                      static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (st != ERROR_SUCCESS) return winError("autostart: write the entry", static_cast<DWORD>(st));
  return {};
}

std::string deviceName() {
  wchar_t buf[256];
  DWORD n = sizeof buf / sizeof buf[0];
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n) || n == 0) return "Windows PC";
  return narrow(std::wstring_view(buf, n));
}

}  // namespace bv
