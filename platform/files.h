#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace bv {

// Creates dir and its missing parents, readable by the user only; failures are ignored.
void makePrivateDirs(const std::string& dir);

// Creates or truncates path with permissions 0600, writes data and syncs it to the disk.
Error writePrivateFile(const std::string& path, std::string_view data);

// Syncs a folder's entries (a rename in it) to the disk.
Error syncFolder(const std::string& dir);

}  // namespace bv
