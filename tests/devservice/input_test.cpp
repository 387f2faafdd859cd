// Bad input of every kind is refused with a clear JSON error, and the service keeps answering.
#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/devservice_harness.h"

namespace {

using bvtest::DevService;
using bvtest::HttpAnswer;
using nlohmann::json;

// Fixture around one running service shared by the whole suite. Each test mints its own device
// token, sends bad requests, and then the teardown asks for /health, so a request that kills the
// service is pinned to the test that sent it. Nothing resets the state between tests, so none may
// count on an empty service.
class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dev = std::make_unique<DevService>(); }
  static void TearDownTestSuite() { dev.reset(); }
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs against a service that
    // did not start.
    ASSERT_TRUE(dev->ok()) << dev->startError();
    token = dev->mintToken();
  }
  void TearDown() override {
    EXPECT_EQ(dev->get("/health").body, "ok") << "the service still answers";
  }

  // Sends body byte for byte, with no JSON encoding, so malformed text reaches the service's
  // parser. The token is a valid one, which leaves the body as the reason for a refusal.
  HttpAnswer raw(const std::string& path, const std::string& body) {
    return dev->post(path, body, {{"Authorization", "Device " + token}});
  }

  static std::unique_ptr<DevService> dev;
  std::string token;
};

std::unique_ptr<DevService> BadInput::dev;

TEST_F(BadInput, BodiesThatAreNotJSONObjects) {
  // "[]", "\"text\"", "42" and "null" are well-formed JSON but not objects; the others do not
  // parse at all. Both kinds must get the same message.
  const char* bodies[] = {
      "", "{", "not json", "[]", "\"text\"", "42", "null", "{\"title\":}", "{\"a\":1} trailing"};
  for (const char* path : {"/api/device/me", "/api/device/gallery", "/api/device/claim"}) {
    for (const char* body : bodies) {
      HttpAnswer a = raw(path, body);
      EXPECT_EQ(a.status, 400) << path << " " << body;
      EXPECT_EQ(a.json()["error"], "The request is not a JSON object.") << path << " " << body;
    }
  }
  // Ten thousand nested arrays test the parser's depth: one that recurses per bracket could
  // exhaust its stack, and the /health check would then fail.
  std::string deep(10000, '[');
  EXPECT_EQ(raw("/api/device/gallery", "{\"title\":" + deep).status, 400);
}

TEST_F(BadInput, OversizedBodiesAreRefusedAndTheConnectionClosed) {
  // The JSON is well formed, so size is the only ground for refusal: 1,048,586 letters plus 22
  // characters around them, just over 1 MiB.
  std::string big = "{\"title\":\"" + std::string((1 << 20) + 10, 'x') + "\",\"date\":\"\"}";
  HttpAnswer a = raw("/api/device/gallery", big);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.json()["error"], "The request is too large.");

  // Same over a kept-alive connection: the next request still gets its own answer.
  httplib::Client c(dev->baseURL());
  c.set_keep_alive(true);
  httplib::Headers auth = {{"Authorization", "Device " + token}};
  auto first = c.Post("/api/device/gallery", auth, big, "application/json");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 413);
  // If the unread rest of the big body were left on a reused connection, it would be parsed as the
  // start of this request.
  auto second = c.Post("/api/device/me", auth, "{}", "application/json");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);

  // A chunked body that grows past the cap.
  auto chunked = c.Post(
      "/api/device/gallery", auth,
      [](size_t offset, httplib::DataSink& sink) {
        std::string piece(64 * 1024, 'y');
        // The offset counts the bytes already sent. After 32 pieces of 64 KiB it equals 2 MiB,
        // which is not yet greater, so a 33rd piece goes out before the body ends.
        if (offset > (2u << 20)) {
          sink.done();
          return true;
        }
        return sink.write(piece.data(), piece.size());
      },
      "application/json");
  // The service may answer and close while the client is still sending, which the client can
  // report as a failed request. Only an answer that arrives is checked.
  if (chunked) {
    EXPECT_EQ(chunked->status, 413);
  }
}

TEST_F(BadInput, WrongTypesAndMissingKeysNameTheKey) {
  // A well-formed key inside the token's own studio, so that the upload-url rows fail on size
  // alone.
  std::string key = "studios/" + dev->demoStudioID() + "/g/orig/x.jpg";
  // Each row names the key the answer must blame. Sizes of 1.5 and "1" are refused rather than
  // converted, and the 300-character verifier shows that a value of the right type can still be
  // invalid.
  struct Case {
    const char* path;
    json body;
    const char* key;
  } cases[] = {
      {"/api/device/gallery", {{"title", nullptr}, {"date", ""}}, "title"},
      {"/api/device/gallery", {{"title", {1, 2}}, {"date", ""}}, "title"},
      {"/api/device/section", {{"gallery_id", 7}, {"name", "a"}}, "gallery_id"},
      {"/api/device/section", {{"gallery_id", "g"}}, "name"},
      {"/api/device/existing", json::object(), "gallery_id"},
      {"/api/device/upload-url", {{"key", key}, {"mime", "image/jpeg"}, {"size", 1.5}}, "size"},
      {"/api/device/upload-url", {{"key", key}, {"mime", "image/jpeg"}, {"size", "1"}}, "size"},
      {"/api/device/upload-url", {{"key", key}, {"mime", "image/jpeg"}}, "size"},
      {"/api/device/upload-complete", {{"key", false}}, "key"},
      {"/api/device/photo", {{"id", "x"}}, "gallery_id"},
      {"/api/device/claim", {{"code", "c"}, {"verifier", std::string(300, 'v')}}, "verifier"},
  };
  for (const Case& c : cases) {
    HttpAnswer a = raw(c.path, c.body.dump());
    EXPECT_EQ(a.status, 400) << c.path << " " << c.body.dump();
    EXPECT_EQ(a.json()["error"], std::string("Missing or invalid \"") + c.key + "\".") << c.path;
  }
}

TEST_F(BadInput, OddTextIsStoredAndAnsweredSafely) {
  HttpAnswer a =
      raw("/api/device/gallery", R"({"title":"Nul\u0000byte </script> \ud83d\ude00","date":""})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The length of 23 is needed because the text holds a Nul byte; without it the string would end
  // after "Nul". The emoji takes four of those bytes.
  EXPECT_EQ(a.json()["gallery"]["title"], std::string("Nul\0byte </script> \xf0\x9f\x98\x80", 23));
  // This looks at the raw answer, while the check above looks at the decoded one. JSON escapes for
  // the angle brackets satisfy both.
  EXPECT_EQ(a.body.find("</script>"), std::string::npos) << "answers escape < and >";

  HttpAnswer b = raw("/api/device/gallery", "{\"title\":\"\xff\xfe\",\"date\":\"\"}");
  EXPECT_EQ(b.status, 400) << "invalid UTF-8 is not JSON";
  HttpAnswer lone = raw("/api/device/gallery", R"({"title":"\ud800","date":""})");
  EXPECT_EQ(lone.status, 400) << "a lone surrogate is not text";
  EXPECT_FALSE(dev->state().is_null()) << "the state still encodes";
}

TEST_F(BadInput, PathsThatTryToLeaveTheDataFolder) {
  const char* paths[] = {"/media/../devservice.db",
                         "/media/%2e%2e/devservice.db",
                         "/media/studios/../../devservice.db",
                         "/media/%2e%2e%2f%2e%2e%2fetc%2fpasswd",
                         "/media//etc/passwd",
                         "/storage/../devservice.db"};
  for (const char* p : paths) {
    HttpAnswer a = dev->get(p);
    EXPECT_GE(a.status, 400) << p;
    // An SQLite database begins with the word "SQLite" and a passwd file normally has a "root:"
    // entry, so either text in a body would mean a file leaked.
    EXPECT_EQ(a.body.find("SQLite"), std::string::npos) << p;
    EXPECT_EQ(a.body.find("root:"), std::string::npos) << p;
  }
  EXPECT_EQ(dev->put(dev->baseURL() + "/storage/..%2f..%2fx", "a", "image/jpeg").status, 403);
}

TEST_F(BadInput, UnknownPathsAndMethods) {
  EXPECT_EQ(raw("/api/device/nothing", "{}").status, 404);
  EXPECT_EQ(raw("/api/device/nothing", "{}").json()["error"], "Not found.");
  // The path exists for POST, yet another method on it gets 404 rather than 405. The DELETE below
  // expects the same.
  EXPECT_EQ(dev->get("/api/device/me").status, 404);
  EXPECT_EQ(dev->post("/_dev/nothing", "{}").status, 404);
  httplib::Client c(dev->baseURL());
  auto del = c.Delete("/api/device/me");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 404);
}

}  // namespace
