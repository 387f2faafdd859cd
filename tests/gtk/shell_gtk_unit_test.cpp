// The GTK shell's pure parts: where the window goes and which dropped URIs are paths.
#include <gtest/gtest.h>

#include "shell/gtk/drop.h"
#include "shell/gtk/placement.h"

namespace bv {
namespace {

// The window lands in the corner of the work area nearest the panel, 8 px in.
TEST(TrayPlace, CornerNearestThePanel) {
  // Rectangles are left, top, right, bottom, not width and height: the second monitor below spans
  // 1920 to 3200 and is 1280 wide.
  const Rect screen{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    Rect monitor, work;
    Point want;
  } cases[] = {
      {"no panel: bottom right", screen, screen, {1920 - 400 - 8, 1080 - 640 - 8}},
      {"bottom panel", screen, {0, 0, 1920, 1040}, {1512, 1040 - 640 - 8}},
      {"top panel", screen, {0, 32, 1920, 1080}, {1512, 32 + 8}},
      {"left panel: bottom left", screen, {64, 0, 1920, 1080}, {64 + 8, 432}},
      {"right panel: bottom right", screen, {0, 0, 1856, 1080}, {1856 - 400 - 8, 432}},
      {"top bar and a wider left dock", screen, {70, 27, 1920, 1080}, {70 + 8, 1080 - 640 - 8}},
      {"second monitor to the right with a top panel",
       {1920, 0, 3200, 1024},
       {1920, 28, 3200, 1024},
       {3200 - 408, 36}},
  };
  for (const auto& c : cases) {
    // likelyTrayIcon infers the panel's side from how the work area falls short of the monitor.
    // With a dock taking 70 on the left and a bar taking 27 on top, the wider left side wins,
    // giving x = 70 + 8 = 78 and y = 1080 - 640 - 8 = 432.
    Point p = placeNextToTray(likelyTrayIcon(c.monitor, c.work), 400, 640, c.work, 8);
    EXPECT_EQ(p.x, c.want.x) << c.name;
    EXPECT_EQ(p.y, c.want.y) << c.name;
  }
}

// Entries that are not local files are skipped one by one, without failing the list. Decoding
// works on bytes, so %E9 becomes the single byte e9 even though that is not UTF-8.
TEST(DroppedURIs, OnlyLocalFilesAsDecodedPaths) {
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> want;
  } cases[] = {
      {"one folder", "file:///home/anna/Smith%20wedding\r\n", {"/home/anna/Smith wedding"}},
      {"UTF-8 and percent", "file:///p/Caf%C3%A9%20100%25\r\n", {"/p/Café 100%"}},
      {"name bytes that are not UTF-8", "file:///p/caf%E9", {"/p/caf\xe9"}},
      {"several, order kept, last line without CRLF",
       "file:///a\r\nfile:///b\r\nfile:///c",
       {"/a", "/b", "/c"}},
      {"comments and blank lines", "# from a file manager\r\n\r\nfile:///a\r\n", {"/a"}},
      {"localhost is this computer", "file://localhost/a\r\n", {"/a"}},
      {"another host's file", "file://otherbox/a\r\n", {}},
      {"other schemes", "http://127.0.0.1/a\r\nsmb://box/share\r\ntrash:///x\r\n", {}},
      {"plain text", "/home/anna/photos\r\n", {}},
      {"mixed", "http://127.0.0.1/a\r\nfile:///b\r\n", {"/b"}},
      {"nothing", "", {}},
  };
  // Compares whole vectors, so order and number of paths count too.
  for (const auto& c : cases) EXPECT_EQ(pathsFromURIList(c.list), c.want) << c.name;
}

}  // namespace
}  // namespace bv
