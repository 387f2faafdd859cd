// Sealing of small secrets so that only the same user on the same computer can open them.
#pragma once

#include <string>

#include "base/error.h"

namespace bv {

// Seals plain with the user's key. Fails, writing nothing anywhere, when the key store cannot
// be reached.
Result<std::string> protect(const std::string& plain);

// Opens what protect sealed. Fails for empty input, for data sealed with another key, and for
// data that was changed.
Result<std::string> unprotect(const std::string& sealed);

}  // namespace bv
