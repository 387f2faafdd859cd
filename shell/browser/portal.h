// The desktop's own folder picker through the XDG desktop portal (D-Bus).
#pragma once

#include <atomic>
#include <optional>
#include <string>

namespace bv {

struct PortalAnswer {
  bool answered = false;            // a portal took the request
  std::optional<std::string> path;  // the chosen folder; none when cancelled
};

// Asks the portal's file chooser for one folder; returns when the user is done, when no
// portal answers, or soon after `stop` becomes true.
PortalAnswer portalChooseFolder(const std::string& title, const std::atomic<bool>& stop);

}  // namespace bv
