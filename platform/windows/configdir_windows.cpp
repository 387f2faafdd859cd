#include <windows.h>

#include <filesystem>

#include "base/path.h"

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

// The temporary folder is the user's own on Windows.
Result<std::string> userTempDir() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec || tmp.empty()) return Error("no temporary folder");
  return pathUTF8(tmp);
}

}  // namespace bv
