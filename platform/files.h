#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace bv {

// Creates dir and its missing parents, readable by the user only; failures are ignored.
void makePrivateDirs(const std::string& dir);

// Creates or truncates path with permissions 0600 and writes data.
Error writePrivateFile(const std::string& path, std::string_view data);

}  // namespace bv
