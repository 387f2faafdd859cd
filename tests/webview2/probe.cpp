// Looks at the program's page window from outside, as a user would see and handle it:
//   probe state        prints {"visible":0|1,"x":..,"y":..}
//   probe close        asks the page window alone to close (WM_CLOSE)
//   probe hover        puts the pointer over the window's header
//   probe drag dx dy   once the window's thread is in its move loop, moves the pointer by
//                      (dx, dy) and lets the button go
// Exit status 1 when there is no such window or the move loop never starts.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HWND pageWindow() { return FindWindowW(L"BrimvaleUploaderWindow", nullptr); }

bool inMoveLoop(HWND w) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info) &&
         (info.flags & GUI_INMOVESIZE);
}

// Polls until want() holds, for up to 20 s.
template <class F>
bool waitFor(F want) {
  for (int i = 0; i < 1000; i++) {
    if (want()) return true;
    Sleep(20);
  }
  return false;
}

int drag(HWND w, int dx, int dy) {
  if (!waitFor([w] { return inMoveLoop(w); })) {
    std::fprintf(stderr, "the window never entered its move loop\n");
    return 1;
  }
  POINT at;
  GetCursorPos(&at);
  SetCursorPos(at.x + dx, at.y + dy);
  INPUT up{};
  up.type = INPUT_MOUSE;
  up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(1, &up, sizeof up);
  return waitFor([w] { return !inMoveLoop(w); }) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  HWND w = pageWindow();
  if (!w || argc < 2) {
    std::fprintf(stderr, "no page window\n");
    return 1;
  }
  if (std::strcmp(argv[1], "state") == 0) {
    RECT r;
    GetWindowRect(w, &r);
    std::printf("{\"visible\":%d,\"x\":%ld,\"y\":%ld}\n", IsWindowVisible(w) ? 1 : 0, r.left,
                r.top);
    return 0;
  }
  if (std::strcmp(argv[1], "close") == 0) return PostMessageW(w, WM_CLOSE, 0, 0) ? 0 : 1;
  if (std::strcmp(argv[1], "hover") == 0) {
    RECT r;
    GetWindowRect(w, &r);
    return SetCursorPos(r.left + 24, r.top + 16) ? 0 : 1;
  }
  if (std::strcmp(argv[1], "drag") == 0 && argc == 4) {
    return drag(w, std::atoi(argv[2]), std::atoi(argv[3]));
  }
  std::fprintf(stderr, "usage: probe state | close | hover | drag dx dy\n");
  return 1;
}
