#include <windows.h>
#include <shellapi.h>

#include "shell/open.h"
#include "platform/windows/wide.h"

namespace bv {

Error BrowserOpener::open(const std::string& url) {
  // Only web addresses: anything else handed to the shell could start a program.
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    return Error("not a web address");
  }
  auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r <= 32) return Error("could not open the browser");
  return {};
}

void BrowserOpener::forget() {}

}  // namespace bv
