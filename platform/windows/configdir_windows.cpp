#include <windows.h>

#include "platform/configdir.h"
#include "platform/windows/wide.h"

namespace bv {

// The roaming application-data folder that AppData names.
std::string userConfigDir() {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(L"AppData", buf, sizeof buf / sizeof buf[0]);
  if (n == 0 || n >= sizeof buf / sizeof buf[0]) return "";
  return narrow(std::wstring_view(buf, n));
}

}  // namespace bv
