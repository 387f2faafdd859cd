// The running copy holds a lock file and listens on a Unix socket beside it, in the user's
// runtime folder (or a private folder under /tmp); a later launch connects and says so.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "shell/instance.h"
#include "shell/runtime_folder.h"

namespace bv {

namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd, -1));
    return *this;
  }
  ~Fd() { reset(); }
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
  explicit operator bool() const { return fd >= 0; }
};

bool address(const std::string& path, sockaddr_un& sa) {
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path, path.c_str(), path.size());
  return true;
}

// Tells the running copy of this launch; whether it answered (within about two seconds).
bool tell(const std::string& path) {
  sockaddr_un sa;
  if (!address(path, sa)) return false;
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s || ::connect(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
  if (::write(s.fd, "launch\n", 7) != 7) return false;
  pollfd p{s.fd, POLLIN, 0};
  char buf[8];
  return ::poll(&p, 1, 2000) > 0 && ::read(s.fd, buf, sizeof buf) > 0;
}

}  // namespace

struct SingleInstance::State {
  Fd lock, listener, wakeRead, wakeWrite;
  std::string socketPath;
  std::thread thread;

  ~State() { endLaunches(); }

  void endLaunches() {
    if (wakeWrite) (void)!::write(wakeWrite.fd, "x", 1);
    if (thread.joinable()) thread.join();
    if (listener) ::unlink(socketPath.c_str());
    listener.reset();
  }

  void serve(const std::function<void()>& fn) {
    for (;;) {
      pollfd p[2] = {{listener.fd, POLLIN, 0}, {wakeRead.fd, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      Fd c(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) continue;
      pollfd r{c.fd, POLLIN, 0};
      char buf[64];
      if (::poll(&r, 1, 1000) > 0 && ::read(c.fd, buf, sizeof buf) > 0) {
        (void)!::write(c.fd, "ok\n", 3);
        fn();
      }
    }
  }
};

SingleInstance::SingleInstance(const std::string& id) : s_(std::make_unique<State>()) {
  std::string dir = privateRuntimeFolder();
  if (dir.empty()) return;  // no private place: run without the guard
  std::string lockPath = dir + "/" + id + ".lock";
  s_->socketPath = dir + "/" + id + ".sock";
  s_->lock = Fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!s_->lock) return;
  // The running copy may be between taking the lock and listening, or ending: ask it, or
  // take its place once it has gone, for about ten seconds.
  bool locked = false;
  for (int attempt = 0; attempt < 100 && !locked; ++attempt) {
    locked = ::flock(s_->lock.fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && tell(s_->socketPath)) break;
    if (!locked) ::usleep(100 * 1000);
  }
  if (!locked) {
    secondary_ = true;
    return;
  }
  sockaddr_un sa;
  if (!address(s_->socketPath, sa)) return;
  ::unlink(s_->socketPath.c_str());
  Fd l(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!l || ::bind(l.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(l.fd, 8) != 0)
    return;
  s_->listener = std::move(l);
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::endLaunches() { s_->endLaunches(); }

void SingleInstance::onLaunch(std::function<void()> fn) {
  if (!s_->listener || s_->thread.joinable()) return;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return;
  s_->wakeRead = Fd(p[0]);
  s_->wakeWrite = Fd(p[1]);
  s_->thread = std::thread([st = s_.get(), fn = std::move(fn)] { st->serve(fn); });
}

}  // namespace bv
