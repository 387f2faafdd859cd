// The window's place beside the tray icon.
#include "shell/placement.h"

#include <gtest/gtest.h>

namespace bv {
namespace {

TEST(Placement, NextToTheIconOnThePanelsSideInsideTheWorkArea) {
  // A 1920x1080 screen; the work area leaves room for a 40 px panel on the named side.
  struct Case {
    const char* name;
    std::optional<Rect> icon;
    Rect work;
    Point want;
  };
  const Case cases[] = {
      {"bottom panel, icon near the right",
       Rect{1800, 1048, 1824, 1072},
       {0, 0, 1920, 1040},
       {1512, 392}},
      {"bottom panel, icon at the very right edge",
       Rect{1896, 1048, 1920, 1072},
       {0, 0, 1920, 1040},
       {1512, 392}},
      {"top panel", Rect{1800, 8, 1824, 32}, {0, 40, 1920, 1080}, {1512, 48}},
      {"left panel, icon low", Rect{8, 1000, 32, 1024}, {40, 0, 1920, 1080}, {48, 432}},
      {"right panel, icon high", Rect{1888, 10, 1912, 34}, {0, 0, 1880, 1080}, {1472, 8}},
      {"icon inside the work area (auto-hidden panel)",
       Rect{1800, 1050, 1824, 1074},
       {0, 0, 1920, 1080},
       {1512, 402}},
      {"no icon: bottom-right corner", std::nullopt, {0, 0, 1920, 1040}, {1512, 392}},
      {"work area smaller than the window", Rect{100, 300, 124, 324}, {0, 0, 300, 320}, {8, 8}},
  };
  for (const Case& c : cases) {
    Point p = placeNextToTray(c.icon, 400, 640, c.work, 8);
    EXPECT_EQ(p.x, c.want.x) << c.name;
    EXPECT_EQ(p.y, c.want.y) << c.name;
  }
}

}  // namespace
}  // namespace bv
