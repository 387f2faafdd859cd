#pragma once

#include <string>
#include <vector>

namespace bv {

// The program's arguments after its name, as UTF-8 (on Windows read from the UTF-16
// command line, since the narrow argv passes through the ANSI code page).
std::vector<std::string> programArgs(int argc, char** argv);

}  // namespace bv
