// The user's idle time from the X server's screen-saver extension, loaded on first use.
// Ours first: Xlib defines macros (Status, None ...) that would clash with our names.
#include "platform/system.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace bv {
namespace {

using IOHandler = int (*)(Display*);
using SetIOHandler = IOHandler (*)(IOHandler);

// Xlib's I/O error handler is one for the process, and the one it starts with ends the
// process. Ours returns for the probes' displays, so their exit handlers run instead, and
// leaves every other display to the handler that was there before.
struct LostDisplays {
  std::mutex mu;
  std::set<Display*> probes;
  IOHandler before = nullptr;

  static LostDisplays& get() {
    static LostDisplays all;
    return all;
  }
  static int onIOError(Display* d) {
    IOHandler other;
    {
      std::lock_guard lk(get().mu);
      if (get().probes.count(d)) return 0;
      other = get().before;
    }
    return other ? other(d) : 0;
  }
  void add(Display* d, SetIOHandler set) {
    std::lock_guard lk(mu);
    if (probes.empty()) {
      IOHandler prev = set(&LostDisplays::onIOError);
      if (prev != &LostDisplays::onIOError) before = prev;
    }
    probes.insert(d);
  }
  void remove(Display* d) {
    std::lock_guard lk(mu);
    probes.erase(d);
  }
};

}  // namespace

struct IdleProbe::State {
  using OpenDisplay = Display* (*)(const char*);
  using CloseDisplay = int (*)(Display*);
  using SetExitHandler = void (*)(Display*, XIOErrorExitHandler, void*);
  using AllocInfo = XScreenSaverInfo* (*)();
  using QueryInfo = Status (*)(Display*, Drawable, XScreenSaverInfo*);
  using Free = int (*)(void*);

  std::mutex mu;  // X calls on one connection are serialised
  std::string name;
  bool tried = false;
  bool lost = false;  // set by Xlib's I/O error path when the display went away
  void* x11 = nullptr;
  void* xss = nullptr;
  Display* display = nullptr;
  XScreenSaverInfo* info = nullptr;
  QueryInfo query = nullptr;
  CloseDisplay close = nullptr;
  Free free = nullptr;

  // Called by Xlib instead of ending the process when the connection breaks.
  static void onLost(Display*, void* self) { static_cast<State*>(self)->lost = true; }

  void connect() {
    tried = true;
    if (name.empty()) return;
    x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    xss = dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!x11 || !xss) return;
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto setExit = reinterpret_cast<SetExitHandler>(dlsym(x11, "XSetIOErrorExitHandler"));
    auto setIO = reinterpret_cast<SetIOHandler>(dlsym(x11, "XSetIOErrorHandler"));
    close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    free = reinterpret_cast<Free>(dlsym(x11, "XFree"));
    auto alloc = reinterpret_cast<AllocInfo>(dlsym(xss, "XScreenSaverAllocInfo"));
    query = reinterpret_cast<QueryInfo>(dlsym(xss, "XScreenSaverQueryInfo"));
    // Without the exit handler a lost display would end the process: do not connect at all.
    if (!open || !setExit || !setIO || !close || !free || !alloc || !query) return;
    display = open(name.c_str());
    if (!display) return;
    setExit(display, &State::onLost, this);
    LostDisplays::get().add(display, setIO);
    info = alloc();
  }

  // Milliseconds since the last input, or -1 when the server cannot be asked.
  long idleMs() {
    if (!tried) connect();
    if (!display || !info || lost) return -1;
    if (!query(display, DefaultRootWindow(display), info) || lost) return -1;
    return static_cast<long>(info->idle);
  }

  ~State() {
    if (info) free(info);
    if (display) {
      close(display);  // after a loss it only frees: Xlib sends nothing more
      LostDisplays::get().remove(display);
    }
    if (xss) dlclose(xss);
    if (x11) dlclose(x11);
  }
};

IdleProbe::IdleProbe() : IdleProbe(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") {}

IdleProbe::IdleProbe(std::string display) : s_(std::make_unique<State>()) {
  s_->name = std::move(display);
}

IdleProbe::~IdleProbe() = default;

bool IdleProbe::userBusy() {
  std::lock_guard lk(s_->mu);
  long idle = s_->idleMs();
  return idle >= 0 && idle < 60000;
}

}  // namespace bv
