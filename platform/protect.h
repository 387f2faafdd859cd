// Sealing of small secrets so that only the same user on the same computer can open them.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace bv {

// Why the user's key store could not be used. Asking never waits for the user: a locked
// store is not unlocked, and a store that does not answer in time counts as missing.
extern const Error errKeyStoreMissing;  // "no service"
extern const Error errKeyStoreLocked;   // "locked"
extern const Error errKeyStoreRefused;  // "refused"

// Seals plain with the user's key. Fails, writing nothing anywhere, when the key store cannot
// be reached.
Result<std::string> protect(const std::string& plain);

// Opens what protect sealed. Fails for empty input, for data sealed with another key, and for
// data that was changed.
Result<std::string> unprotect(const std::string& sealed);

// The same sealing with a key of the caller's (kSealKeyBytes random bytes), for when the key
// store cannot be used. Not available where the key store is always there (Windows).
inline constexpr size_t kSealKeyBytes = 32;
Result<std::string> sealWithKey(std::string_view key, const std::string& plain);
Result<std::string> openWithKey(std::string_view key, const std::string& sealed);

}  // namespace bv
