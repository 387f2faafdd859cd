// Starting and stopping the stand-in as a child process, and raw socket exchanges.
#include "tests/support/devservice_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace bvtest {
namespace {

// These bound a start and a stop so that a hung service fails the test instead of stalling it.
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(5);
const std::string kListening = "listening on ";

// Reads one line from fd, waiting at most until deadline.
bool readLine(int fd, std::chrono::steady_clock::time_point deadline, std::string& line) {
  line.clear();
  while (true) {
    // The remaining time is worked out again on each pass, so bytes that trickle in cannot push
    // the deadline back.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll() wait without limit, so an expired deadline must return
    // before it.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // Reading one byte at a time leaves whatever follows the newline in the pipe.
    char c;
    ssize_t n = read(fd, &c, 1);
    // End of file before a newline counts as failure; the partial text stays in line, and the
    // constructor quotes it.
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace

DevService::DevService(DevServiceOptions opts) : opts_(std::move(opts)) {
  // The service closes connections whose bodies it refuses; a client still sending must get an
  // error, not a signal that ends the test.
  signal(SIGPIPE, SIG_IGN);
  if (opts_.dataDir.empty()) {
    // Members are destroyed after the destructor's body, so this folder is removed once stop() has
    // ended the service using it.
    ownDir_ = std::make_unique<TempDir>();
    dataDir_ = ownDir_->str();
  } else {
    dataDir_ = opts_.dataDir;
  }
  // Port 0 lets the system pick a free port; the real one is learned from the line the service
  // prints.
  std::vector<std::string> args = {BRIMVALE_DEVSERVICE_PATH,
                                   "--listen",
                                   "127.0.0.1:0",
                                   "--data",
                                   dataDir_,
                                   "--studio",
                                   opts_.studio};
  if (!opts_.studioSlug.empty()) args.insert(args.end(), {"--studio-slug", opts_.studioSlug});
  if (opts_.quota > 0) args.insert(args.end(), {"--quota", std::to_string(opts_.quota)});
  if (opts_.autoApprove) args.push_back("--auto-approve");
  args.insert(args.end(), opts_.extraArgs.begin(), opts_.extraArgs.end());
  // The pointers refer into args, which must not change from here on. They are built before fork()
  // because the child may not allocate.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps both ends out of other children; the copy dup2() makes on standard output
  // does not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    startError_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The service dies with the test process, so a
    // crashed test never leaves it running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl() took effect, no death signal would come, so the child
    // checks for a changed parent.
    if (getppid() != parent) _exit(127);
    dup2(fds[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With our writing end closed, a child that exits early, such as after a failed execv(), gives
  // end of file at once rather than a 20 s wait.
  close(fds[1]);
  outFd_ = fds[0];
  if (pid < 0) {
    startError_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  pid_ = pid;

  std::string line;
  if (!readLine(outFd_, std::chrono::steady_clock::now() + kStartTimeout, line) ||
      line.rfind(kListening, 0) != 0) {
    startError_ = "brimvale-devservice did not report that it listens (got \"" + line + "\")";
    stop();
    return;
  }
  baseURL_ = line.substr(kListening.size());
  port_ = std::atoi(baseURL_.substr(baseURL_.rfind(':') + 1).c_str());
  if (port_ <= 0) {
    startError_ = "unexpected address " + baseURL_;
    stop();
  }
}

DevService::~DevService() { stop(); }

void DevService::crash() {
  // SIGKILL cannot be caught, so the SIGTERM that stop() sends next changes nothing and stop()
  // just reaps the process.
  if (pid_ > 0) kill(pid_, SIGKILL);
  stop();
}

// May be called repeatedly: pid_ and outFd_ are set to -1 once dealt with, so a later call finds
// nothing to do.
void DevService::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The number is forgotten once reaped, because the system may give it to another process.
    pid_ = -1;
  }
  port_ = 0;
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
}

std::string devServicePath() { return BRIMVALE_DEVSERVICE_PATH; }

std::string rawExchange(int port, const std::string& bytes, bool closeSending) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!write(fd, bytes.data(), bytes.size());
    // This ends our sending direction only; the answer can still be read.
    if (closeSending) shutdown(fd, SHUT_WR);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

}  // namespace bvtest
