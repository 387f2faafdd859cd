#include "service/loopback_server.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/lower.h"
#include "platform/sockets.h"

namespace bv {

namespace {

using namespace std::chrono_literals;

bool ipv4Loopback(std::string_view a) {
  if (!a.starts_with("127.")) return false;
  int dots = 0, digits = 0;
  for (char c : a) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots, digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

// The declared length of a request's body; nullopt when the header is not a plain number.
std::optional<uint64_t> contentLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return 0;
  std::string v = req.get_header_value("Content-Length");
  if (v.empty() || v.size() > 18) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

void refuse(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

// Lets handlers run until it closes; closing waits for those under way.
class Gate {
 public:
  bool enter() {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    ++inside_;
    return true;
  }
  void leave() {
    std::lock_guard lk(mu_);
    if (--inside_ == 0) cv_.notify_all();
  }
  void close() {
    std::unique_lock lk(mu_);
    closed_ = true;
    cv_.wait(lk, [&] { return inside_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
  bool closed_ = false;
};

struct Pass {
  Gate& gate;
  bool in;
  explicit Pass(Gate& g) : gate(g), in(g.enter()) {}
  ~Pass() {
    if (in) gate.leave();
  }
  explicit operator bool() const { return in; }
};

// A thread for each connection, up to a limit; threads stay for the next connections.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t limit) : limit_(limit) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < limit_) threads_.emplace_back([this] { work(); });
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lk(mu_);
      ending_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    std::unique_lock lk(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lk, [&] { return !jobs_.empty() || ending_; });
      --idle_;
      if (jobs_.empty()) return;
      std::function<void()> fn = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      fn();
      lk.lock();
    }
  }

  const size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;  // only the accepting thread adds and joins
  size_t idle_ = 0;
  bool ending_ = false;
};

}  // namespace

struct LoopbackServer::State {
  LoopbackOptions opts;
  httplib::Server svr;
  Gate gate;
  Guard guard;
  int port = 0;
  std::uintptr_t listener = 0;  // the listening socket, once made
  std::promise<void> ended;
  std::future<void> endedF = ended.get_future();
  std::thread thread;

  // A route's handler, run only while the gate is open.
  httplib::Server::Handler wrap(Handler h) {
    return [this, h = std::move(h)](const Request& req, Response& res) {
      Pass pass(gate);
      if (!pass) return refuse(res, 503, "Service Unavailable");
      h(req, res);
    };
  }

  httplib::Server::HandlerResponse check(const Request& req, Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!loopbackPeer(req.remote_addr) ||
        !ownHost(req.get_header_value("Host"), port, opts.localhostName))
      return refuse(res, 403, "Forbidden"), R::Handled;
    // Every body is announced by its length, so a large one is refused before it is read.
    std::optional<uint64_t> length = contentLength(req);
    if (req.has_header("Transfer-Encoding") || !length)
      return refuse(res, 411, "Length Required"), R::Handled;
    if (*length > opts.bodyLimit) return refuse(res, 413, "Payload Too Large"), R::Handled;
    if (!guard) return R::Unhandled;
    Pass pass(gate);
    if (!pass) return refuse(res, 503, "Service Unavailable"), R::Handled;
    return guard(req, res) ? R::Unhandled : R::Handled;
  }
};

LoopbackServer::LoopbackServer(LoopbackOptions o) : s_(std::make_shared<State>()) {
  s_->opts = o;
  httplib::Server& svr = s_->svr;
  svr.set_socket_options([st = s_.get()](socket_t sock) {
    st->listener = std::uintptr_t(sock);
    setListenerOptions(st->listener);
  });
  svr.set_tcp_nodelay(true);  // small answers go out at once
  // One request per connection: a refused request's body is never read as the next one.
  svr.set_keep_alive_max_count(1);
  svr.set_read_timeout(o.readLimit);
  svr.set_write_timeout(o.readLimit);
  svr.set_payload_max_length(o.bodyLimit);
  size_t limit = o.connections;
  svr.new_task_queue = [limit] { return std::make_unique<ConnectionThreads>(limit).release(); };
  svr.set_pre_routing_handler(
      [st = s_.get()](const Request& req, Response& res) { return st->check(req, res); });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::guard(Guard g) { s_->guard = std::move(g); }

void LoopbackServer::get(const std::string& pattern, Handler h) {
  s_->svr.Get(pattern, s_->wrap(std::move(h)));
}

void LoopbackServer::post(const std::string& pattern, Handler h) {
  s_->svr.Post(pattern, s_->wrap(std::move(h)));
}

void LoopbackServer::any(const std::string& pattern, Handler h) {
  httplib::Server::Handler w = s_->wrap(std::move(h));
  s_->svr.Get(pattern, w).Post(pattern, w).Put(pattern, w);
  s_->svr.Delete(pattern, w).Patch(pattern, w).Options(pattern, w);
}

void LoopbackServer::stream(Response& res, const std::string& type, Next next,
                            std::function<void()> done) {
  State* st = s_.get();
  res.set_chunked_content_provider(
      type,
      [st, next = std::move(next)](size_t, httplib::DataSink& sink) {
        Pass pass(st->gate);
        return pass && next(sink);
      },
      [st, done = std::move(done)](bool) {
        Pass pass(st->gate);
        if (pass && done) done();
      });
}

Error LoopbackServer::bind() {
  httplib::Server& svr = s_->svr;
  int want = s_->opts.port;
  int port = want > 0 && svr.bind_to_port("127.0.0.1", want) ? want : 0;
  if (port == 0) port = svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) return Error("could not listen on 127.0.0.1");
  widenBacklog(s_->listener);  // the library's own backlog of 5 drops a burst of connections
  port_ = s_->port = port;
  return {};
}

Error LoopbackServer::start() {
  if (port_ <= 0) return Error("not listening");
  s_->thread = std::thread([s = s_] {
    s->svr.listen_after_bind();
    s->ended.set_value();
  });
  // Stopping a server that has not started its loop yet would not stop it.
  while (!s_->svr.is_running() && s_->endedF.wait_for(1ms) != std::future_status::ready) {
  }
  return {};
}

void LoopbackServer::stop() {
  if (!s_->thread.joinable()) return;
  s_->gate.close();
  s_->svr.stop();
  // A client that holds its connection without sending keeps its thread until the read limit;
  // it ends by itself (the state stays with it) rather than hold up the caller.
  if (s_->endedF.wait_for(1s) == std::future_status::ready)
    s_->thread.join();
  else
    s_->thread.detach();
}

bool loopbackPeer(std::string_view addr) {
  if (addr == "::1") return true;
  if (equalFoldASCII(addr.substr(0, 7), "::ffff:")) return ipv4Loopback(addr.substr(7));
  return ipv4Loopback(addr);
}

bool ownHost(std::string_view host, int port, bool localhostName) {
  std::string suffix = ":" + std::to_string(port);
  return equalFoldASCII(host, "127.0.0.1" + suffix) ||
         (localhostName && equalFoldASCII(host, "localhost" + suffix));
}

}  // namespace bv
