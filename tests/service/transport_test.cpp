// The HTTP transport's limits and pool, against loopback servers.
#include "service/api.h"
#include "service/transport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "tests/service/script_server.h"
#include "tests/support/env.h"

namespace bv {
namespace {

using bvtest::RawServer;
using bvtest::ScriptServer;
using namespace std::chrono_literals;

// Takes the request and stays silent until the test ends.
RawServer silent() {
  // RawServer cannot be copied or moved, so it has to be built directly in the return statement.
  return RawServer([](int fd, const RawServer& self) {
    RawServer::readRequest(fd);
    // Returning from the handler would close the connection, and the client would see an end
    // instead of silence.
    self.holdOpen(fd);
  });
}

// The request keeps a pointer to the caller's body, so the reader must outlive the exchange.
HTTPRequest put(const std::string& url, BytesReader& body, int64_t size) {
  HTTPRequest r;
  r.method = "PUT";
  r.url = url;
  r.body = &body;
  r.bodySize = size;
  return r;
}

TEST(Transport, TimeLimitsEndSilentExchanges) {
  RawServer srv = silent();
  std::string data(100000, 'x');

  HTTPOptions headerWait;
  // The server reads the whole upload and then says nothing, so the wait for the answer's header
  // is what runs out.
  headerWait.headerWait = 100ms;
  BytesReader body(data);
  Result<HTTPResponse> r =
      HTTPClient(headerWait).Do(Context::background(), put(srv.base() + "/a", body, 100000));
  EXPECT_TRUE(is(r.err, errExchange)) << r.err.text();

  HTTPOptions total;
  // Here the limit covers the exchange as a whole, and a request without a body shows that it
  // needs no upload.
  total.total = 100ms;
  HTTPRequest get;
  get.url = srv.base() + "/b";
  r = HTTPClient(total).Do(Context::background(), get);
  EXPECT_TRUE(is(r.err, errExchange)) << r.err.text();
}

// Reads the request head (and whatever of the body came with it), then nothing more.
void readHeadOnly(int fd) {
  std::string data;
  char buf[4096];
  // Searches everything received so far, because the blank line can be split between two reads.
  while (data.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, size_t(n));
  }
}

// Time that moves only when advanced, and tells a waiter when it is read.
class SteppedClock : public Clock {
 public:
  // Each read is counted and announced, which lets the server's thread follow what the client has
  // observed.
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lk(mu_);
    ++reads_;
    cv_.notify_all();
    return now_;
  }
  // Wakes nobody, because waiters wait for a read of the clock and not for a change of time.
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lk(mu_);
    now_ += d;
  }
  // Waits for a read after this call; false when none comes in seconds (the exchange ended).
  bool awaitRead() const {
    std::unique_lock lk(mu_);
    // The count is taken under the lock, so reads made before the call do not satisfy the wait.
    uint64_t seen = reads_;
    return cv_.wait_for(lk, 10s, [&] { return reads_ > seen; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable uint64_t reads_ = 0;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

// Keeps the connection open without reading from it, so unread data stays in the socket buffers.
void idleUntilStopped(const RawServer& self) {
  while (!self.stopping()) std::this_thread::sleep_for(5ms);
}

TEST(Transport, StalledTransfersEndButWaitingForTheAnswerIsNoStall) {
  // A body bigger than the socket buffers, to a server that stops reading after the head.
  RawServer deaf([](int fd, const RawServer& self) {
    readHeadOnly(fd);
    idleUntilStopped(self);
  });
  // 32 << 20 is 33,554,432 bytes, so the send blocks once the buffers on both sides are full.
  std::string data(32 << 20, 'x');
  BytesReader body(data);
  HTTPRequest stalled = put(deaf.base() + "/a", body, int64_t(data.size()));
  stalled.stallLimit = 200ms;
  // A backstop shared by all three exchanges. Checking that it has not expired proves that the
  // stall limit ended the transfer.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 20s);
  Result<HTTPResponse> r = HTTPClient(HTTPOptions{}).Do(ctx, stalled);
  EXPECT_TRUE(is(r.err, errExchange)) << r.err.text();
  EXPECT_FALSE(ctx.err()) << "it ended on its own";

  // Half an answer, then silence.
  RawServer halfAnswer([](int fd, const RawServer& self) {
    RawServer::readRequest(fd);
    // Promises 4000 bytes and delivers 500, so the client is left waiting in the middle of the
    // body.
    RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + std::string(500, 'a'));
    idleUntilStopped(self);
  });
  HTTPRequest get;
  get.url = halfAnswer.base() + "/b";
  get.maxAnswer = 10000;
  get.stallLimit = 200ms;
  r = HTTPClient(HTTPOptions{}).Do(ctx, get);
  EXPECT_TRUE(is(r.err, errExchange)) << r.err.text();
  EXPECT_FALSE(ctx.err()) << "it ended on its own";

  // A server that thinks before answering, then answers in a steady trickle, on a clock only
  // the server moves: each step once the client has looked at the clock since the last bytes.
  SteppedClock clock;
  // The handler uses the clock by reference; the clock is declared first, so it outlives the
  // server's thread.
  RawServer slow([&clock](int fd, const RawServer&) {
    RawServer::readRequest(fd);
    // 600 ms is longer than the 400 ms stall limit, yet it passes while the client waits for the
    // answer and must not count as a stall.
    clock.advance(600ms);
    if (!clock.awaitRead()) return;
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 8192\r\n\r\n";
    RawServer::send(fd, answer);
    for (int i = 0; i < 16; ++i) {
      if (i > 0) {
        if (!clock.awaitRead()) return;
        // Fifteen steps of 40 ms add up to 600 ms, again more than the limit, but no single gap
        // comes near it. The limit therefore has to restart with each arrival.
        clock.advance(40ms);
      }
      RawServer::send(fd, std::string(512, 'b'));
    }
  });
  std::string small(1000, 's');
  BytesReader smallBody(small);
  HTTPRequest patient = put(slow.base() + "/c", smallBody, 1000);
  patient.maxAnswer = 10000;
  patient.stallLimit = 400ms;
  HTTPOptions stepped;
  stepped.clock = &clock;
  r = HTTPClient(stepped).Do(ctx, patient);
  ASSERT_FALSE(r.err) << r.err.text();
  // Sixteen pieces of 512 bytes make up the announced 8192.
  EXPECT_EQ(r.value.Body.size(), 8192u);
}

TEST(Transport, AnswersAreCutAtTheCap) {
  ScriptServer srv([](const httplib::Request&, httplib::Response& res) {
    res.status = 207;
    res.set_content(std::string(100000, 'a'), "text/plain");
  });
  HTTPClient c{HTTPOptions{}};
  // The caps are nothing, a small part, one byte short, an exact fit and more than there is.
  // Reaching the cap shortens the body but is not an error: a cap of 10 gives 10 bytes, and 200000
  // gives all 100000.
  for (size_t cap : {size_t(0), size_t(10), size_t(99999), size_t(100000), size_t(200000)}) {
    HTTPRequest req;
    req.url = srv.base() + "/";
    req.maxAnswer = cap;
    Result<HTTPResponse> r = c.Do(Context::background(), req);
    ASSERT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(r.value.Status, 207);
    EXPECT_EQ(r.value.Body.size(), std::min(cap, size_t(100000)));
  }
}

TEST(Transport, PoolKeepsIdleConnectionsWithinItsLimits) {
  ScriptServer srv(
      [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  struct Case {
    size_t idlePerHost;
    std::chrono::seconds idleClose;
    size_t connections;
  };
  // With room for idle connections, three requests share one. With no room, or with an idle time
  // of zero, each request opens its own, which makes three.
  for (Case c : {Case{2, 90s, 1}, Case{0, 90s, 3}, Case{2, 0s, 3}}) {
    HTTPOptions o;
    o.idlePerHost = c.idlePerHost;
    o.idleClose = c.idleClose;
    HTTPClient client(o);
    // The server's record grows across the cases, so only entries from this index on belong to the
    // current client.
    size_t before = srv.seen().size();
    for (int i = 0; i < 3; ++i) {
      HTTPRequest req;
      req.url = srv.base() + "/x";
      req.maxAnswer = 10;
      ASSERT_FALSE(client.Do(Context::background(), req).err);
    }
    std::set<int> ports;
    auto seen = srv.seen();
    // The client's port identifies its connection, so the number of distinct ports is the number
    // of connections used.
    for (size_t i = before; i < seen.size(); ++i) ports.insert(seen[i].remotePort);
    EXPECT_EQ(ports.size(), c.connections) << c.idlePerHost << " " << c.idleClose.count();
  }
}

TEST(Transport, ResendsAnInMemoryBodyWhenAReusedConnectionWasClosed) {
  // The first connection answers once, then takes the next request and closes unanswered.
  RawServer srv([](int fd, const RawServer& self) {
    RawServer::readRequest(fd);
    RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // Only the first connection takes a second request, and returning then closes it unanswered.
    // The client must send the body again on a new connection, which answers normally.
    if (self.accepted() == 1) RawServer::readRequest(fd);
  });
  HTTPClient c{HTTPOptions{}};
  std::string text = R"({"a":1})";
  for (int i = 0; i < 2; ++i) {
    BytesReader body(text);
    HTTPRequest req;
    req.method = "POST";
    req.url = srv.base() + "/x";
    req.body = &body;
    req.bodySize = int64_t(text.size());
    req.maxAnswer = 100;
    Result<HTTPResponse> r = c.Do(Context::background(), req);
    ASSERT_FALSE(r.err) << i << ": " << r.err.text();
    EXPECT_EQ(r.value.Body, "ok");
  }
  // Two connections for two requests: the first served one and dropped one, and the second served
  // the repeat.
  EXPECT_EQ(srv.accepted(), 2);
}

TEST(Transport, TakesTheProxyFromTheEnvironment) {
  std::mutex mu;
  std::vector<std::string> lines;
  RawServer proxy([&](int fd, const RawServer&) {
    std::string req = RawServer::readRequest(fd);
    {
      std::lock_guard lk(mu);
      // Keeps only the request line, which shows whether the client sent the full address, as it
      // does to a proxy.
      lines.push_back(req.substr(0, req.find("\r\n")));
    }
    RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  // Nothing listens at the target: only the proxy can answer.
  std::string target = "http://127.0.0.1:" + std::to_string(bvtest::closedPort());
  bvtest::setEnv("http_proxy", proxy.base());
  std::string data(1000, 'p');
  BytesReader body(data);
  Result<HTTPResponse> r = HTTPClient(storageClientOptions())
                               .Do(Context::background(), put(target + "/s/1", body, 1000));
  bool online = NewAPI("", target)->Online(Context::background());
  // Unset before the first assertion, since a failing ASSERT returns early and would leave the
  // proxy set for later tests.
  bvtest::unsetEnv("http_proxy");

  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.value.Status, 200);
  EXPECT_TRUE(online);
  std::lock_guard lk(mu);
  ASSERT_EQ(lines.size(), 2u);
  // The two calls ran one after the other, so the order of the recorded lines is fixed.
  EXPECT_EQ(lines[0], "PUT " + target + "/s/1 HTTP/1.1");
  EXPECT_EQ(lines[1], "GET " + target + "/health HTTP/1.1");
}

TEST(Transport, RefusesAddressesItCannotServe) {
  HTTPClient c{HTTPOptions{}};
  // An empty address, plain text and two schemes other than HTTP.
  for (const char* url : {"", "no address at all", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    HTTPRequest req;
    req.url = url;
    Result<HTTPResponse> r = c.Do(Context::background(), req);
    EXPECT_TRUE(r.err) << url;
    // The error must differ from that of a failed exchange, so callers can tell an unusable
    // address from a network problem.
    EXPECT_FALSE(is(r.err, errExchange)) << url;
  }
}

}  // namespace
}  // namespace bv
