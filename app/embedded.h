// Files built into the program: the page and the tray pictures.
#pragma once

#include <vector>

#include "shell/assets.h"

namespace bv {

// The page: every file of frontend/, by its path there.
const std::vector<Asset>& frontendAssets();
// The tray pictures: "idle.png", "busy.png", "done.png", "paused.png", "off.png".
const std::vector<Asset>& trayIcons();

}  // namespace bv
