// The /_dev/ surface: injected refusals, delays and drops, the health switch, revocation, the
// bandwidth cap, and its loopback guard.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "tests/support/devservice_harness.h"

namespace {

using bvtest::DevService;
using bvtest::HttpAnswer;
using nlohmann::json;

// The service is shared by the suite and reset before a test starts, so that rules and switches
// left by one test do not disturb the next.
class Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dev = std::make_unique<DevService>(); }
  static void TearDownTestSuite() { dev.reset(); }
  void SetUp() override {
    ASSERT_TRUE(dev->ok()) << dev->startError();
    ASSERT_TRUE(dev->reset());
    token = dev->mintToken();
  }
  HttpAnswer me() { return dev->api("/api/device/me", json::object(), token); }
  // Counts the galleries of the whole service, so tests compare it with an earlier count and not
  // with a fixed number.
  size_t galleryCount() {
    json s = dev->state();
    return s["galleries"].size();
  }

  static std::unique_ptr<DevService> dev;
  std::string token;
};

std::unique_ptr<DevService> Faults::dev;

TEST_F(Faults, FailAnswersTheNextCallsThenLetsThemThrough) {
  ASSERT_TRUE(dev->failNext("/api/device/me", 2, 503, "<html>busy</html>"));
  for (int i = 0; i < 2; ++i) {
    HttpAnswer a = me();
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, "<html>busy</html>");
  }
  EXPECT_EQ(me().status, 200);
  // Two refused calls and the one let through make three.
  EXPECT_EQ(dev->calls("POST /api/device/me"), 3) << "refused calls are counted too";
  // A rule whose count is used up is removed, not kept at zero.
  EXPECT_TRUE(dev->state()["rules"].empty());
}

TEST_F(Faults, RulesMatchByPrefixAndMethod) {
  ASSERT_TRUE(dev->failNext("/api/device/*", 1, 500, "", "GET"));
  EXPECT_EQ(me().status, 200) << "a POST is not a GET";
  // The GET rule matched nothing and still waits with its count of 1, so it is cleared before the
  // next rule is set.
  ASSERT_TRUE(dev->reset());
  ASSERT_TRUE(dev->failNext("/api/device/*", 1, 429, R"({"error":"slow down"})"));
  HttpAnswer a = dev->api("/api/device/galleries", json::object(), token);
  EXPECT_EQ(a.status, 429);
  EXPECT_EQ(a.json()["error"], "slow down");
  // The single refusal was spent on the galleries call, although this path matches the same
  // prefix.
  EXPECT_EQ(me().status, 200);

  ASSERT_TRUE(dev->failNext("/storage/*", 1, 500));
  std::string key = "studios/" + dev->demoStudioID() + "/g/orig/f.jpg";
  // Storing a body takes several calls. Only the one under /storage/ is refused, so the upload is
  // known to the service but has no body.
  EXPECT_FALSE(dev->storeBody(token, key, "image/jpeg", "abc"));
  json s = dev->state();
  for (const auto& u : s["uploads"]) {
    if (u["key"] == key) {
      EXPECT_FALSE(u["stored"]) << "a refused PUT stores nothing";
    }
  }
  EXPECT_TRUE(dev->storeBody(token, key, "image/jpeg", "abc"));
}

TEST_F(Faults, DropCutsTheAnswerBeforeOrAfterTheCallTakesEffect) {
  size_t before = galleryCount();
  // With before set, the call is cut before it is handled, so no gallery appears. The default cuts
  // after handling. The client sees status 0 both ways and cannot tell them apart.
  ASSERT_TRUE(dev->dropNext("/api/device/gallery", 1, /*before=*/true));
  HttpAnswer lost = dev->api("/api/device/gallery", {{"title", "Dropped"}, {"date", ""}}, token);
  EXPECT_EQ(lost.status, 0) << "the exchange fails: " << lost.body;
  EXPECT_EQ(galleryCount(), before);

  ASSERT_TRUE(dev->dropNext("/api/device/gallery", 1));
  EXPECT_EQ(dev->api("/api/device/gallery", {{"title", "Made"}, {"date", ""}}, token).status, 0);
  EXPECT_EQ(galleryCount(), before + 1) << "the gallery was made, only its answer was lost";

  ASSERT_TRUE(dev->dropNext("/health", 1));
  EXPECT_EQ(dev->get("/health").status, 0);
  EXPECT_EQ(dev->get("/health").body, "ok");
}

TEST_F(Faults, ResetEndsTheConnectionWithoutAnAnswer) {
  size_t before = galleryCount();
  ASSERT_TRUE(dev->resetNext("/api/device/gallery", 1));
  HttpAnswer lost = dev->api("/api/device/gallery", {{"title", "Reset"}, {"date", ""}}, token);
  EXPECT_EQ(lost.status, 0) << lost.body;
  EXPECT_EQ(galleryCount(), before) << "a reset call is not handled";
  // Raw: not one byte of an answer.
  ASSERT_TRUE(dev->resetNext("/health", 1));
  // Status 0 would also cover an answer cut off halfway, so the raw socket text is compared to
  // show that nothing was sent.
  EXPECT_EQ(
      bvtest::rawExchange(dev->port(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false),
      "");
  EXPECT_EQ(dev->get("/health").body, "ok");
}

TEST_F(Faults, DelayHoldsTheAnswer) {
  ASSERT_TRUE(dev->delayNext("/health", 1, std::chrono::milliseconds(3000)));
  httplib::Client impatient(dev->baseURL());
  // The arguments are seconds and microseconds, so this is 200 ms, far below the 3000 ms delay.
  impatient.set_read_timeout(0, 200000);
  auto r = impatient.Get("/health");
  EXPECT_FALSE(r) << "the answer did not come within 200 ms";
  EXPECT_EQ(dev->get("/health").status, 200) << "the next call is not held";
}

TEST_F(Faults, HealthCanBeTakenDown) {
  // This is a switch and not a counted rule: it stays down until it is set again.
  ASSERT_TRUE(dev->setHealth(false));
  HttpAnswer down = dev->get("/health");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(me().status, 200) << "only the health probe is affected";
  ASSERT_TRUE(dev->setHealth(true));
  HttpAnswer up = dev->get("/health");
  EXPECT_EQ(up.status, 200);
  EXPECT_EQ(up.body, "ok");
}

TEST_F(Faults, RevokedTokensAreRefused) {
  std::string other = dev->mintToken();
  ASSERT_EQ(dev->revokeToken(token), 1);
  EXPECT_EQ(me().status, 401);
  EXPECT_EQ(dev->api("/api/device/me", json::object(), other).status, 200);
  // One token of this studio is already revoked, so at least the other one must be counted here.
  EXPECT_GE(dev->revokeStudio(dev->demoStudioID()), 1);
  EXPECT_EQ(dev->api("/api/device/me", json::object(), other).status, 401);
  // Revoking a studio ends the tokens it has at that moment; one made afterwards works.
  std::string fresh = dev->mintToken();
  EXPECT_EQ(dev->api("/api/device/me", json::object(), fresh).status, 200);
}

TEST_F(Faults, BandwidthCapStillDeliversWholeBodies) {
  // 4 << 20 is 4194304 bytes a second, so the 512 KiB body below needs about an eighth of a
  // second.
  ASSERT_TRUE(dev->setBandwidth(4 << 20));
  std::string key = "studios/" + dev->demoStudioID() + "/g/orig/capped.jpg";
  EXPECT_TRUE(dev->storeBody(token, key, "image/jpeg", std::string(512 * 1024, 'c')));
  EXPECT_EQ(dev->state()["bandwidth_bytes_per_sec"], 4 << 20);

  // The wire's idle spans show the pause between two bodies, and only it after the first one.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(dev->storeBody(token, key, "image/jpeg", std::string(64 * 1024, 'd')));
  json wire = dev->get("/_dev/wire").json();
  EXPECT_EQ(wire["bytes_per_sec"], 4 << 20);
  ASSERT_GE(wire["idle"].size(), 2u);  // before the first body, and the pause
  double longest = 0;
  // Starts at 1 to skip the idle time before the first body, which says nothing about the pause.
  for (size_t i = 1; i < wire["idle"].size(); ++i) {
    double from = wire["idle"][i][0], to = wire["idle"][i][1];
    EXPECT_LT(from, to);
    longest = std::max(longest, to - from);
  }
  // The pause slept 60 ms; the bound of 50 leaves some room for timing.
  EXPECT_GE(longest, 50);
  EXPECT_LT(longest, 5000);
}

TEST_F(Faults, RefusesBadRules) {
  // In order: no path, a count of zero, a status out of range, a status given as text, and no
  // status.
  json cases[] = {
      {{"count", 1}, {"status", 500}},
      {{"path", "/health"}, {"count", 0}, {"status", 500}},
      {{"path", "/health"}, {"status", 42}},
      {{"path", "/health"}, {"status", "500"}},
      {{"path", "/health"}},
  };
  for (const json& c : cases) {
    HttpAnswer a = dev->post("/_dev/fail", c.dump());
    EXPECT_EQ(a.status, 400) << c.dump();
    EXPECT_TRUE(a.json()["error"].is_string()) << c.dump();
  }
  EXPECT_EQ(dev->post("/_dev/delay", R"({"path":"/health","ms":-1})").status, 400);
  EXPECT_EQ(dev->post("/_dev/auto-approve", R"({"mode":"sometimes"})").status, 400);
  EXPECT_EQ(dev->post("/_dev/quota", R"({"limit_bytes":5,"studio_id":"none"})").status, 400);
  EXPECT_EQ(dev->post("/_dev/fail", "[1]").status, 400);
  // A refused request must not leave a rule behind that would hit later calls.
  EXPECT_TRUE(dev->state()["rules"].empty());
}

TEST_F(Faults, TheDevSurfaceWantsALoopbackHost) {
  // Several of these begin with a loopback address and go on with something else, so comparing
  // only the start of the host would let them in. The whole value has to parse as a host with an
  // optional numeric port.
  for (const char* host : {"example.com", "127.0.0.1.example.com", "10.0.0.1:80", "[::2]",
                           "127.0.0.1:8417@evil", "127.0.0.1:evil", "[::1]:5@evil", "[::1]x"}) {
    HttpAnswer a = dev->post("/_dev/token", "{}", {{"Host", host}});
    EXPECT_EQ(a.status, 403) << host;
    EXPECT_FALSE(a.body.find("token\"") != std::string::npos) << host;
    EXPECT_EQ(dev->get("/_dev/state", {{"Host", host}}).status, 403) << host;
  }
  // The whole 127.x.x.x range counts as loopback, and the port need not be the service's own.
  for (const char* host : {"localhost:1", "127.0.0.1", "127.1.2.3:9", "[::1]:5"})
    EXPECT_EQ(dev->get("/_dev/state", {{"Host", host}}).status, 200) << host;
}

TEST_F(Faults, TheDevSurfaceRefusesCallsFromOtherSites) {
  // A page in the user's browser may post to loopback; its Origin gives it away.
  std::string own = "http://127.0.0.1:" + std::to_string(dev->port());
  for (const std::string& origin :
       std::vector<std::string>{"http://evil.example", "null", "http://127.0.0.1:1",
                                "http://localhost:" + std::to_string(dev->port())}) {
    HttpAnswer a = dev->post("/_dev/auto-approve", R"({"mode":"allow"})", {{"Origin", origin}});
    EXPECT_EQ(a.status, 403) << origin;
    EXPECT_EQ(dev->get("/_dev/state", {{"Origin", origin}}).status, 403) << origin;
  }
  // The refused posts asked for "allow", so "off" shows that they were stopped before taking
  // effect.
  EXPECT_EQ(dev->state()["auto_approve"], "off");
  EXPECT_EQ(dev->post("/_dev/auto-approve", R"({"mode":"allow"})", {{"Origin", own}}).status, 200)
      << "the stand-in's own pages may call it";
  EXPECT_EQ(dev->state()["auto_approve"], "allow");
}

}  // namespace
