// The device token sealed with the user's DPAPI key (CryptProtectData, no machine scope).
#include <windows.h>
#include <dpapi.h>

#include "platform/protect.h"
#include "platform/windows/wide.h"

namespace bv {
namespace {

DATA_BLOB blobOf(const std::string& s) {
  return DATA_BLOB{static_cast<DWORD>(s.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

// Copies what DPAPI returned and frees its buffer.
std::string take(DATA_BLOB& out) {
  std::string copy(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return copy;
}

}  // namespace

Result<std::string> protect(const std::string& plain) {
  DATA_BLOB in = blobOf(plain), out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return lastError("protect");
  return take(out);
}

Result<std::string> unprotect(const std::string& sealed) {
  if (sealed.empty()) return Error("no protected data");
  DATA_BLOB in = blobOf(sealed), out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return lastError("unprotect");
  return take(out);
}

// DPAPI is always there, so nothing seals with a key of its own.
Result<std::string> sealWithKey(std::string_view, const std::string&) {
  return Error("sealing with a key of its own is not used on Windows");
}

Result<std::string> openWithKey(std::string_view, const std::string&) {
  return Error("sealing with a key of its own is not used on Windows");
}

}  // namespace bv
