/*
 * Works out where a window goes beside a tray icon, using only integer geometry and no window
 * system calls. The nearest edge of the work area decides the side, and both coordinates are then
 * clamped.
 */
#include "shell/placement.h"

#include <algorithm>

namespace bv {
namespace {

// std::clamp needs lo <= hi. A window too big for the work area gives hi < lo, and its left or top
// edge then wins.
int clampInto(int v, int lo, int hi) { return hi < lo ? lo : std::clamp(v, lo, hi); }

}  // namespace

Point placeNextToTray(std::optional<Rect> icon, int w, int h, const Rect& work, int gap) {
  const int minX = work.left + gap, maxX = work.right - gap - w;
  const int minY = work.top + gap, maxY = work.bottom - gap - h;
  if (!icon) return {clampInto(maxX, minX, maxX), clampInto(maxY, minY, maxY)};

  const int cx = (icon->left + icon->right) / 2, cy = (icon->top + icon->bottom) / 2;
  // How far the icon's centre is from each edge of the work area; the panel is on the nearest.
  const int toLeft = cx - work.left, toRight = work.right - cx;
  const int toTop = cy - work.top, toBottom = work.bottom - cy;
  const int nearest = std::min({toLeft, toRight, toTop, toBottom});

  // Example: work area 0,0 to 1920,1040, icon 1800,1040 to 1824,1080, window 400 x 640, gap 8.
  // toBottom is -20, the least, so x is 1612 clamped to 1512 and y is 1040 - 8 - 640 = 392.
  if (nearest == toBottom || nearest == toTop) {
    int x = clampInto(cx - w / 2, minX, maxX);
    int y = nearest == toBottom ? icon->top - gap - h : icon->bottom + gap;
    return {x, clampInto(y, minY, maxY)};
  }
  int y = clampInto(cy - h / 2, minY, maxY);
  int x = nearest == toRight ? icon->left - gap - w : icon->right + gap;
  return {clampInto(x, minX, maxX), y};
}

}  // namespace bv
