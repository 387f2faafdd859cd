// The loopback server both local surfaces share: who may talk, how much a request may send,
// and a port of its own.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>

#include "service/loopback_server.h"
#ifdef BRIMVALE_HAVE_DEVSERVICE_HARNESS
#include "tests/support/devservice_harness.h"
#endif

#ifndef _WIN32
#include "tests/support/port_share.h"
#endif

namespace bv {
namespace {

TEST(LoopbackServer, LoopbackPeers) {
  struct Case {
    const char* addr;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"::FFFF:127.0.0.1", true},
      {"10.0.0.1", false},
      {"192.168.1.2", false},
      {"::ffff:10.0.0.1", false},
      {"1270.0.0.1", false},
      {"127.0.0.1.5", false},
      {"127.0.0", false},
      {"127..0.1", false},
      {"", false},
      {"::2", false},
      {"127.0.0.1 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(loopbackPeer(c.addr), c.ok) << c.addr;
}

TEST(LoopbackServer, OwnHost) {
  EXPECT_TRUE(ownHost("127.0.0.1:4100", 4100));
  EXPECT_FALSE(ownHost("127.0.0.1:4101", 4100));
  EXPECT_FALSE(ownHost("localhost:4100", 4100));
  EXPECT_TRUE(ownHost("LocalHost:4100", 4100, true));
  EXPECT_FALSE(ownHost("localhost:4101", 4100, true));
  EXPECT_FALSE(ownHost("evil.example:4100", 4100, true));
  EXPECT_FALSE(ownHost("127.0.0.1", 4100));
  EXPECT_FALSE(ownHost("", 4100));
}

class Served : public ::testing::Test {
 protected:
  void start(LoopbackOptions o = {}) {
    server = std::make_unique<LoopbackServer>(o);
    server->post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++handled;
      res.set_content(req.body, "text/plain");
    });
    ASSERT_FALSE(server->bind());
    ASSERT_FALSE(server->start());
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  }
  std::unique_ptr<LoopbackServer> server;
  std::unique_ptr<httplib::Client> client;
  std::atomic<int> handled{0};
};

TEST_F(Served, BodiesUpToTheLimitAndNoFurther) {
  LoopbackOptions o;
  o.bodyLimit = 100;
  start(o);
  auto ok = client->Post("/echo", std::string(100, 'a'), "text/plain");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body.size(), 100u);
#ifdef BRIMVALE_HAVE_DEVSERVICE_HARNESS
  // The answer comes on the head alone: the body is never waited for.
  std::string head =
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  EXPECT_EQ(bvtest::rawExchange(server->port(), head + "Content-Length: 101\r\n\r\n", false)
                .rfind("HTTP/1.1 413", 0),
            0u);
  // A body without a declared length could be any size.
  EXPECT_EQ(bvtest::rawExchange(server->port(), head + "Transfer-Encoding: chunked\r\n\r\n", false)
                .rfind("HTTP/1.1 411", 0),
            0u);
#endif
  EXPECT_EQ(handled, 1);
}

TEST_F(Served, ForeignHostsAndStoppedServers) {
  start();
  auto foreign = client->Post("/echo", {{"Host", "evil.example"}}, "x", "text/plain");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  server->stop();
  EXPECT_FALSE(client->Post("/echo", "x", "text/plain"));
  EXPECT_EQ(handled, 0);
}

TEST_F(Served, ThePreferredPortWhenFree) {
  start();
  LoopbackOptions o;
  o.port = server->port();
  LoopbackServer second(o);
  ASSERT_FALSE(second.bind());
  EXPECT_NE(second.port(), server->port()) << "taken: another port";
  int port = server->port();
  server->stop();
  server.reset();
  LoopbackServer again(o);
  ASSERT_FALSE(again.bind());
  EXPECT_EQ(again.port(), port);
}

#ifndef _WIN32
TEST_F(Served, NoSecondSocketOnThePort) {
  start();
  EXPECT_FALSE(bvtest::canShareLoopbackPort(server->port()));
}
#endif

}  // namespace
}  // namespace bv
