// A handler that only writes a byte to a pipe (safe in a signal handler, on whichever thread
// the signal lands), and a thread that reads the pipe and calls fn.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/signals.h"

namespace bv {

namespace {

std::atomic<int> signalPipe{-1};  // write end, for the handler

void onSignal(int) {
  int saved = errno;
  int fd = signalPipe.load();
  if (fd >= 0) (void)!write(fd, "s", 1);
  errno = saved;
}

}  // namespace

struct EndRequests::State {
  int signals[2] = {-1, -1};
  int wake[2] = {-1, -1};
  std::thread thread;
};

EndRequests::EndRequests(std::function<void()> fn) : s_(std::make_unique<State>()) {
  if (pipe2(s_->signals, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(s_->wake, O_CLOEXEC) != 0) return;
  signalPipe = s_->signals[1];
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  s_->thread = std::thread([st = s_.get(), fn = std::move(fn)] {
    for (;;) {
      pollfd p[2] = {{st->signals[0], POLLIN, 0}, {st->wake[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      char buf[16];
      if (read(st->signals[0], buf, sizeof buf) > 0) fn();
    }
  });
}

EndRequests::~EndRequests() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signalPipe = -1;
  if (s_->thread.joinable()) {
    (void)!write(s_->wake[1], "x", 1);
    s_->thread.join();
  }
  for (int fd : {s_->signals[0], s_->signals[1], s_->wake[0], s_->wake[1]})
    if (fd >= 0) close(fd);
}

}  // namespace bv
