// Where the window comes up: next to the tray icon, inside the monitor's work area.
#pragma once

#include <optional>

namespace bv {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

struct Point {
  int x = 0, y = 0;
};

// The top-left corner for a window of w x h next to `icon` with `gap` pixels between them, on
// the side of the work area that the icon (the panel) lies nearest to, kept inside the work area
// by `gap`. Without an icon: the bottom-right corner of the work area, `gap` in.
Point placeNextToTray(std::optional<Rect> icon, int w, int h, const Rect& work, int gap);

}  // namespace bv
