// Where the tray icon probably is. AppIndicator does not tell a program where its icon
// stands, so the window is placed next to where panels keep it.
#pragma once

#include <optional>

#include "shell/placement.h"

namespace bv {

// The panel is taken to be on the side where the work area leaves the widest strip of the
// monitor; its icons end at the right of a horizontal panel and at the bottom of a vertical
// one. Returns a small square there, or nullopt when the work area is the whole monitor.
std::optional<Rect> likelyTrayIcon(const Rect& monitor, const Rect& work);

}  // namespace bv
