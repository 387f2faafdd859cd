#pragma once

#include <string>

#include "base/error.h"

namespace bv {

// The user's configuration folder, or empty when it cannot be found.
std::string userConfigDir();

// A folder of the user's own in the temporary folder, for when there is no configuration
// folder: created (0700) when missing, refused when it exists but is not a folder of this
// user's closed to everyone else.
Result<std::string> userTempDir();

}  // namespace bv
