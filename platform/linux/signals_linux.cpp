#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <thread>

#include "platform/signals.h"

namespace bv {

struct EndRequests::State {
  int sigfd = -1;
  int wake[2] = {-1, -1};
  std::thread thread;
};

EndRequests::EndRequests(std::function<void()> fn) : s_(std::make_unique<State>()) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  s_->sigfd = signalfd(-1, &set, SFD_CLOEXEC);
  if (s_->sigfd < 0 || pipe2(s_->wake, O_CLOEXEC) != 0) return;
  s_->thread = std::thread([st = s_.get(), fn = std::move(fn)] {
    for (;;) {
      pollfd p[2] = {{st->sigfd, POLLIN, 0}, {st->wake[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      signalfd_siginfo info;
      if (read(st->sigfd, &info, sizeof info) == sizeof info) fn();
    }
  });
}

EndRequests::~EndRequests() {
  if (s_->thread.joinable()) {
    (void)!write(s_->wake[1], "x", 1);
    s_->thread.join();
  }
  for (int fd : {s_->sigfd, s_->wake[0], s_->wake[1]})
    if (fd >= 0) close(fd);
}

}  // namespace bv
