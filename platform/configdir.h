#pragma once

#include <string>

namespace bv {

// The user's configuration folder, or empty when it cannot be found.
std::string userConfigDir();

}  // namespace bv
