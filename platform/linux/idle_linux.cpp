// The user's idle time from the X server's screen-saver extension, loaded on first use.
// Ours first: Xlib defines macros (Status, None ...) that would clash with our names.
#include "platform/system.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace bv {
namespace {

struct XIdle {
  using OpenDisplay = Display* (*)(const char*);
  using AllocInfo = XScreenSaverInfo* (*)();
  using QueryInfo = Status (*)(Display*, Drawable, XScreenSaverInfo*);
  using Free = int (*)(void*);

  Display* display = nullptr;
  XScreenSaverInfo* info = nullptr;
  QueryInfo query = nullptr;

  XIdle() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void* xss = dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!x11 || !xss) return;
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto alloc = reinterpret_cast<AllocInfo>(dlsym(xss, "XScreenSaverAllocInfo"));
    query = reinterpret_cast<QueryInfo>(dlsym(xss, "XScreenSaverQueryInfo"));
    if (!open || !alloc || !query) return;
    display = open(name);
    if (display) info = alloc();
  }

  // Milliseconds since the last input, or -1 when the server cannot be asked.
  long idleMs() {
    if (!display || !info) return -1;
    if (!query(display, DefaultRootWindow(display), info)) return -1;
    return static_cast<long>(info->idle);
  }
};

}  // namespace

bool userBusy() {
  static std::mutex mu;
  static XIdle x;  // one connection for the process; X calls are serialised
  std::lock_guard lk(mu);
  long idle = x.idleMs();
  return idle >= 0 && idle < 60000;
}

}  // namespace bv
