// On Windows the tray icon's balloon is the notification (WindowsShell); a browser host
// without that tray has none.
#include "shell/notifier.h"

namespace bv {

struct DesktopNotifier::Impl {};

DesktopNotifier::DesktopNotifier(std::function<void()>) {}
DesktopNotifier::~DesktopNotifier() = default;
void DesktopNotifier::post(const std::string&, const std::string&) {}

}  // namespace bv
