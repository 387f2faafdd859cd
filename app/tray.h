// The tray's picture and tooltip for a view.
#pragma once

#include <string>
#include <string_view>

#include "app/view.h"
#include "engine/engine.h"

namespace bv {

struct TrayChoice {
  std::string icon;  // "idle", "busy", "done", "paused" or "off"
  std::string tooltip;
};

// The first rule that fits: signed out, offline while running, running, paused, done, idle.
TrayChoice chooseTray(const View& v, const Engine::BusyState& busy);

// The built-in 32×32 PNG of a tray picture; empty for an unknown name.
std::string_view trayPicture(std::string_view name);

}  // namespace bv
