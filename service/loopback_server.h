// One HTTP server setup for the program's surfaces on 127.0.0.1 (the sign-in callback, the
// browser host): only loopback peers naming the server's own address, a bound on what a request
// may send checked before its body is read, a port no other socket can share, and a thread per
// connection up to a limit, so a few slow clients cannot starve the others.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace httplib {
class DataSink;
struct Request;
struct Response;
}  // namespace httplib

namespace bv {

struct LoopbackOptions {
  size_t bodyLimit = 4096;                     // bytes; a larger body is refused unread
  std::chrono::milliseconds readLimit{10000};  // per read of a request, per write of an answer
  int port = 0;                                // tried first; when taken or 0, the system picks
  bool localhostName = false;                  // "localhost:PORT" names the server too
  size_t connections = 64;                     // served at once; more wait for a turn
};

class LoopbackServer {
 public:
  using Request = httplib::Request;
  using Response = httplib::Response;
  using Handler = std::function<void(const Request&, Response&)>;
  // Runs after the server's own checks and before any route; false: `res` is the answer.
  using Guard = std::function<bool(const Request&, Response&)>;
  // Writes the next part of a streamed answer; false ends the answer.
  using Next = std::function<bool(httplib::DataSink&)>;

  explicit LoopbackServer(LoopbackOptions o = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Routes and the guard are set before start().
  void guard(Guard g);
  void get(const std::string& pattern, Handler h);
  void post(const std::string& pattern, Handler h);
  void any(const std::string& pattern, Handler h);  // every method
  // A streamed answer of a handler: next runs on the connection's thread until it returns
  // false, the peer goes or the server stops; then done runs once.
  void stream(Response& res, const std::string& type, Next next, std::function<void()> done);

  // Listens on 127.0.0.1 (options.port first).
  Error bind();
  int port() const { return port_; }
  // Serves on a thread of its own.
  Error start();
  // From here on no request reaches a handler; waits for the handlers under way (never call it
  // from one). A connection still sending its request is left to end on its own.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> s_;
  int port_ = 0;
};

// Whether an address text is on loopback (127.0.0.0/8, ::1, or 127.x mapped into IPv6).
bool loopbackPeer(std::string_view addr);
// Whether a Host header is "127.0.0.1:PORT" (or "localhost:PORT" when allowed), case aside.
bool ownHost(std::string_view host, int port, bool localhostName = false);

}  // namespace bv
