// The browser host's folder picker on Windows: the system's own dialog.
#include "shell/browser/portal.h"
#include "shell/windows/desktop.h"

namespace bv {

PortalAnswer portalChooseFolder(const std::string& title, const std::atomic<bool>&) {
  return PortalAnswer{true, pickFolder(title)};
}

}  // namespace bv
