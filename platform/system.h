// Small bridges to the desktop system.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace bv {

// Puts the running program into the user's list of programs started at log-in (with
// "--background"), or takes it out. Removing an entry that is not there succeeds.
Error setAutostart(bool on);

// The user's activity as the desktop's display server sees it. Holds its own connection,
// made on first use and closed with the probe; a display that goes away reads as "not busy"
// instead of ending the process. Safe to ask from several threads.
class IdleProbe {
 public:
  IdleProbe();  // the display named by $DISPLAY
  explicit IdleProbe(std::string display);
  ~IdleProbe();
  IdleProbe(const IdleProbe&) = delete;
  IdleProbe& operator=(const IdleProbe&) = delete;

  // Whether the keyboard or mouse was used within the last minute; false when it cannot be asked.
  bool userBusy();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The computer's name; never empty.
std::string deviceName();

// The full path of the running program file.
Result<std::string> programPath();

}  // namespace bv
