/*
 * Forks a child whose standard output and error are each drained by a thread into a string, so
 * that a full pipe cannot block the child. The constructor starts the child and both readers;
 * wait() polls for the exit, kills on timeout, joins the readers and stores the result, which
 * later calls return again. If starting fails before there is a child, the pid stays -1, and
 * wait() returns a default result.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace bvtest {

// The readers hold a raw pointer to this, so it must outlive them. mu guards out and err; pid,
// ended and end are unguarded, so signal() and wait() should not run at the same time on different
// threads.
struct Program::State {
  pid_t pid = -1;
  std::mutex mu;
  std::string out, err;
  std::thread outReader, errReader;
  bool ended = false;
  ProgramEnd end;

  // The member pointer selects out or err, so one loop serves both streams. The lock is taken
  // after read() returns, so out() is not held up while the child is silent.
  void drain(int fd, std::string State::*into) {
    char buf[4096];
    ssize_t n;
    // A terminal's master reports EIO once the last writer has gone.
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n <= 0) continue;
      std::lock_guard lk(mu);
      (this->*into).append(buf, static_cast<size_t>(n));
    }
    close(fd);
  }
};

namespace {

// A pseudo-terminal as a pipe: the reading end is its master, the writing end its slave.
bool terminalPipe(int fds[2]) {
  // O_NOCTTY keeps this from becoming the test process's controlling terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  char name[128];
  // The slave can be opened only after grantpt() and unlockpt() have succeeded.
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    close(master);
    return false;
  }
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    close(master);
    return false;
  }
  fds[0] = master, fds[1] = slave;
  return true;
}

}  // namespace

Program::Program(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, bool terminal)
    : st_(std::make_unique<State>()) {
  int out[2], err[2];
  if (terminal ? !terminalPipe(out) : pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]), close(out[1]);
    return;
  }
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // An inherited variable that env also names is left out, so the child sees just the new value:
    // "PATH=/bin" is looked up as "PATH".
    if (!env.count(kv.substr(0, kv.find('=')))) envText.push_back(kv);
  }
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  // execve() takes pointers to writable text, hence the copy; neither vector of strings may change
  // once its pointers are taken.
  std::vector<std::string> argText = argv;
  for (auto& a : argText) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec; the child dies with the test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // A child that reads its input gets end of file at once instead of waiting on the test's own
    // input.
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // If the parent kept its writing ends, the readers would never see the end and the joins in
  // wait() would hang.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]), close(err[0]);
    return;
  }
  st_->pid = pid;
  st_->outReader = std::thread([s = st_.get(), fd = out[0]] { s->drain(fd, &State::out); });
  st_->errReader = std::thread([s = st_.get(), fd = err[0]] { s->drain(fd, &State::err); });
}

Program::~Program() {
  // Destroying a joinable thread terminates the process, so even here wait() must run; a timeout
  // of zero kills a running child after one look.
  if (started() && !st_->ended) wait(std::chrono::milliseconds(0));
}

bool Program::started() const { return st_->pid > 0; }

void Program::signal(int sig) {
  // After wait() has reaped the child its number may belong to another process, so ended blocks
  // the signal.
  if (started() && !st_->ended) kill(st_->pid, sig);
}

std::string Program::out() const {
  std::lock_guard lk(st_->mu);
  return st_->out;
}

ProgramEnd Program::wait(std::chrono::milliseconds timeout) {
  if (!started() || st_->ended) return st_->end;
  ProgramEnd& end = st_->end;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(st_->pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      end.timedOut = true;
      kill(st_->pid, SIGKILL);
      waitpid(st_->pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  st_->ended = true;
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  // The pipes close when the child and anything it started have gone.
  st_->outReader.join();
  st_->errReader.join();
  std::lock_guard lk(st_->mu);
  end.out = st_->out;
  end.err = st_->err;
  return end;
}

ProgramEnd runProgram(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env,
                      std::chrono::milliseconds timeout, bool terminal) {
  Program p(argv, env, terminal);
  return p.wait(timeout);
}

}  // namespace bvtest
