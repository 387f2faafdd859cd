// The running copy holds a lock file and listens on a Unix socket beside it, in the user's
// runtime folder (or a private folder under /tmp); a later launch connects and says so.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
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

// Tells the running copy of this launch; what it answered after its "ok" line (within about
// two seconds), nothing when it did not answer.
std::optional<std::string> tell(const std::string& path) {
  sockaddr_un sa;
  if (!address(path, sa)) return std::nullopt;
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s || ::connect(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return std::nullopt;
  if (::write(s.fd, "launch\n", 7) != 7) return std::nullopt;
  std::string got;
  char buf[512];
  pollfd p{s.fd, POLLIN, 0};
  ssize_t n = 0;
  // "ok", then the answer's line.
  while (std::count(got.begin(), got.end(), '\n') < 2 && got.size() < 4096 &&
         ::poll(&p, 1, 2000) > 0 && (n = ::read(s.fd, buf, sizeof buf)) > 0)
    got.append(buf, size_t(n));
  if (got.empty()) return std::nullopt;
  if (!got.starts_with("ok\n")) return "";
  return got.substr(3, got.find('\n', 3) - 3);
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

  void serve(const std::function<void()>& fn, const std::string& answer) {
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
        std::string reply = "ok\n" + answer + "\n";
        (void)!::write(c.fd, reply.data(), reply.size());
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
    if (locked) break;
    if (std::optional<std::string> said = tell(s_->socketPath)) {
      answer_ = *said;
      break;
    }
    ::usleep(100 * 1000);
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

void SingleInstance::onLaunch(std::function<void()> fn, std::string answer) {
  if (!s_->listener || s_->thread.joinable()) return;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return;
  s_->wakeRead = Fd(p[0]);
  s_->wakeWrite = Fd(p[1]);
  s_->thread = std::thread(
      [st = s_.get(), fn = std::move(fn), answer = std::move(answer)] { st->serve(fn, answer); });
}

}  // namespace bv
