// Small bridges to the desktop system.
#pragma once

#include <string>

#include "base/error.h"

namespace bv {

// Puts the running program into the user's list of programs started at log-in (with
// "--background"), or takes it out. Removing an entry that is not there succeeds.
Error setAutostart(bool on);

// Whether the keyboard or mouse was used within the last minute; false when it cannot be asked.
bool userBusy();

// The computer's name; never empty.
std::string deviceName();

// The full path of the running program file.
Result<std::string> programPath();

}  // namespace bv
