/*
 * Finds the widest strip between the monitor and the work area and returns the last 24 pixels of
 * it.
 */
#include "shell/gtk/placement.h"

#include <algorithm>

namespace bv {

std::optional<Rect> likelyTrayIcon(const Rect& m, const Rect& w) {
  constexpr int kIcon = 24;
  const int top = w.top - m.top, bottom = m.bottom - w.bottom;
  const int left = w.left - m.left, right = m.right - w.right;
  const int widest = std::max({top, bottom, left, right});
  if (widest <= 0) return std::nullopt;
  // On a tie the bottom wins, then the top; a bottom panel 40 high gives a rectangle 24 by 40.
  if (widest == bottom) return Rect{m.right - kIcon, w.bottom, m.right, m.bottom};
  if (widest == top) return Rect{m.right - kIcon, m.top, m.right, w.top};
  if (widest == right) return Rect{w.right, m.bottom - kIcon, m.right, m.bottom};
  return Rect{m.left, m.bottom - kIcon, w.left, m.bottom};
}

}  // namespace bv
