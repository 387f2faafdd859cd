#include "tests/service/script_server.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <cstring>

namespace bvtest {
namespace {

#ifdef _WIN32
// Winsock under the POSIX names used here; there is no wake pipe, so waits poll the stop flag.
using socklen_t = int;
constexpr int MSG_NOSIGNAL = 0;
int closeFd(int fd) { return fd >= 0 ? closesocket(static_cast<SOCKET>(fd)) : 0; }
int pollFds(pollfd* fds, unsigned n, int ms) { return WSAPoll(fds, n, ms); }
int makeWake(int fds[2]) { return fds[0] = fds[1] = -1; }
#else
int closeFd(int fd) { return ::close(fd); }
int pollFds(pollfd* fds, unsigned n, int ms) { return ::poll(fds, n, ms); }
int makeWake(int fds[2]) { return ::pipe(fds); }
#endif

}  // namespace

ScriptServer::ScriptServer(Handler handler, PutStream put) {
  auto h = [this, handler](const httplib::Request& req, httplib::Response& res) {
    record(req, req.body);
    if (handler) handler(req, res);
  };
  svr_.Get(".*", h);
  svr_.Post(".*", h);
  if (put) {
    svr_.Put(".*", [this, put](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
      record(req, "");
      put(req, res, reader);
    });
  } else {
    svr_.Put(".*", h);
  }
  svr_.set_keep_alive_max_count(1000);
  svr_.set_tcp_nodelay(true);
  port_ = svr_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { svr_.listen_after_bind(); });
  while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptServer::~ScriptServer() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  svr_.stop();
  thread_.join();
}

void ScriptServer::record(const httplib::Request& req, std::string body) {
  {
    std::lock_guard lk(mu_);
    seen_.push_back({req.method, req.path, std::move(body), req.headers, req.remote_port});
  }
  cv_.notify_all();
}

std::vector<Seen> ScriptServer::seen() const {
  std::lock_guard lk(mu_);
  return seen_;
}

std::vector<Seen> ScriptServer::seen(const std::string& path) const {
  std::vector<Seen> out;
  for (auto& s : seen())
    if (s.path == path) out.push_back(s);
  return out;
}

void ScriptServer::hold() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return stopping_; });
}

void ScriptServer::awaitPath(const std::string& path, size_t n) const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] {
    size_t k = 0;
    for (auto& s : seen_) k += s.path == path;
    return k >= n || stopping_;
  });
}

RawServer::RawServer(Conn fn) {
  listenFd_ = static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (makeWake(wakeFds_) != 0) wakeFds_[0] = wakeFds_[1] = -1;
  thread_ = std::thread([this, fn] {
    while (!stop_) {
      pollfd fds[2] = {{static_cast<decltype(pollfd::fd)>(listenFd_), POLLIN, 0},
                       {static_cast<decltype(pollfd::fd)>(wakeFds_[0]), POLLIN, 0}};
      int r = wakeFds_[0] >= 0 ? pollFds(fds, 2, -1) : pollFds(fds, 1, 50);
      if (r == 0) continue;
      if (r < 0 || (fds[1].revents & POLLIN)) break;
      int c = static_cast<int>(::accept(listenFd_, nullptr, nullptr));
      if (c < 0) continue;
      ++accepted_;
      fn(c, *this);
      closeFd(c);
    }
  });
}

RawServer::~RawServer() {
  stop_ = true;
#ifndef _WIN32
  if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], "x", 1);
#endif
  thread_.join();
  closeFd(listenFd_);
  closeFd(wakeFds_[0]);
  closeFd(wakeFds_[1]);
}

void RawServer::holdOpen(int fd) const {
  while (!stop_) {
    pollfd fds[2] = {{static_cast<decltype(pollfd::fd)>(fd), POLLIN, 0},
                     {static_cast<decltype(pollfd::fd)>(wakeFds_[0]), POLLIN, 0}};
    if (pollFds(fds, wakeFds_[0] >= 0 ? 2 : 1, 50) < 0 || (fds[1].revents & POLLIN)) return;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buf[65536];
      if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }
}

std::string RawServer::readRequest(int fd) {
  std::string data;
  char buf[65536];
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    data.append(buf, size_t(n));
  }
  size_t want = 0;
  std::string head = data.substr(0, headEnd);
  for (auto& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (auto p = head.find("content-length:"); p != std::string::npos)
    want = std::stoul(head.substr(p + 15));
  while (data.size() < headEnd + 4 + want) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    data.append(buf, size_t(n));
  }
  return data;
}

void RawServer::send(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += size_t(n);
  }
}

int closedPort() {
  int fd = static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  closeFd(fd);
  return ntohs(addr.sin_port);
}

}  // namespace bvtest
