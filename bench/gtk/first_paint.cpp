// Cold start of the uploader to its first painted view: starts the program, then watches
// the screen until its window is mapped and until the page's first screen is drawn in it
// (a pixel of the brand navy, #243B53, which the first screens draw and the boot mark shares
// only at a few pixels). Prints both times; run it on a private display (run-desktop.sh).
//   bench-first-paint PROGRAM [RUNS]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

Window findViewable(Display* dpy, const char* title) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes a;
    if (XFetchName(dpy, children[i], &name) && name) {
      if (std::string(name) == title && XGetWindowAttributes(dpy, children[i], &a) &&
          a.map_state == IsViewable)
        found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// Navy pixels in the window's picture.
int navyPixels(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a)) return 0;
  XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  int n = 0;
  for (int y = 0; y < a.height; y += 2)
    for (int x = 0; x < a.width; x += 2)
      if ((XGetPixel(img, x, y) & 0xffffff) == 0x243B53) ++n;
  XDestroyImage(img);
  return n;
}

// Windows come and go while the tree is walked; asking after a gone one is no failure.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [RUNS]\n", argv[0]);
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  XSetErrorHandler(ignoreErrors);
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    pid_t pid = 0;
    char* args[] = {argv[1], nullptr};
    if (posix_spawn(&pid, argv[1], nullptr, nullptr, args, environ) != 0) return 2;
    Window w = 0;
    double mapped = -1, painted = -1;
    while (ms(Clock::now() - start) < 20000) {
      if (!w && (w = findViewable(dpy, "Brimvale Uploader"))) mapped = ms(Clock::now() - start);
      if (w && navyPixels(dpy, w) > 400) {
        painted = ms(Clock::now() - start);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(w ? 2 : 5));
    }
    std::printf("run %d: window mapped %.0f ms, first view painted %.0f ms\n", run + 1, mapped,
                painted);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  XCloseDisplay(dpy);
  return 0;
}
