// Small loopback servers that answer exactly as a test scripts them.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bvtest {

// One request as the server saw it.
struct Seen {
  std::string method, path, body;
  httplib::Headers headers;
  int remotePort = 0;

  bool has(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// A cpp-httplib server on 127.0.0.1 with an ephemeral port. Every request is recorded, then
// handed to the script.
class ScriptServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using PutStream = std::function<void(const httplib::Request&, httplib::Response&,
                                       const httplib::ContentReader&)>;

  explicit ScriptServer(Handler handler, PutStream put = {});
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() const;
  std::vector<Seen> seen(const std::string& path) const;
  // Blocks a handler until the server stops.
  void hold() const;
  // Blocks until a request for path has arrived at least n times.
  void awaitPath(const std::string& path, size_t n = 1) const;

 private:
  void record(const httplib::Request& req, std::string body);

  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Seen> seen_;
  bool stopping_ = false;
};

// A raw TCP listener on 127.0.0.1 for answers no real server gives: garbage, cut
// connections, silence. Connections are served one at a time by fn, then closed.
class RawServer {
 public:
  using Conn = std::function<void(int fd, const RawServer& self)>;
  explicit RawServer(Conn fn);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_; }
  bool stopping() const { return stop_; }
  // Waits (up to the server's end) until the peer closes or the server stops.
  void holdOpen(int fd) const;

  // Reads one request head and its Content-Length body; empty on failure.
  static std::string readRequest(int fd);
  static void send(int fd, const std::string& bytes);

 private:
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (bound and closed again).
int closedPort();

}  // namespace bvtest
