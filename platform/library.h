// Code loaded at run time: a shared library opened by path, kept until the program ends.
#pragma once

#include <string>

#include "base/error.h"

namespace bv {

// The folder of the running program's file.
std::string programFolder();

// Opens the library at path (never unloaded: objects it made may outlive any owner) and finds
// its function `name`; an error with the loader's reason.
Result<void*> loadFunction(const std::string& path, const std::string& name);

}  // namespace bv
