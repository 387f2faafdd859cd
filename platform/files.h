#pragma once

#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "base/error.h"

namespace bv {

// Creates dir and its missing parents, readable by the user only; failures are ignored.
void makePrivateDirs(const std::string& dir);

// Creates or truncates path with permissions 0600, writes data and syncs it to the disk. A
// symbolic link at path is an error, never followed.
Error writePrivateFile(const std::string& path, std::string_view data);
// Appends data to path, created with permissions 0600 when missing, and syncs it to the disk.
Error appendPrivateFile(const std::string& path, std::string_view data);

// "not a regular file": a folder, a FIFO, a device or a socket.
extern const Error errNotRegularFile;

// Opens path for reading without ever waiting: a FIFO, a device or a folder gives an error at
// once (wrapping errNotRegularFile) instead of a read that blocks or never ends. The stream
// reads the file that was checked, whatever the path names later.
Result<std::unique_ptr<std::streambuf>> openRegularFile(const std::string& path);

// Syncs a folder's entries (a rename in it) to the disk.
Error syncFolder(const std::string& dir);

}  // namespace bv
