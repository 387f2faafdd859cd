// UTF-8 text of the core to and from the UTF-16 of Win32 calls.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace bv {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// A path for a Win32 call: backslashes, and the "\\?\" form once it is too long for the
// classic limit, so that long paths work everywhere.
std::wstring widePath(std::string_view utf8);

// The text of a system error code, with what failed in front: "what: text (code)".
Error winError(const std::string& what, unsigned long code);
// The same for GetLastError().
Error lastError(const std::string& what);

}  // namespace bv
