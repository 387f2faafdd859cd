// The device API client against scripted loopback servers.
#include "service/api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "tests/service/script_server.h"

namespace bv {
namespace {

using bvtest::RawServer;
using bvtest::ScriptServer;
using namespace std::chrono_literals;

// A server that answers every request with one status and body.
ScriptServer answering(int status, std::string body, std::string type = "application/json") {
  // The handler runs after this function has returned, so it captures status, body and type by
  // value. References to the parameters would dangle.
  return ScriptServer([=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type);
  });
}

// One scripted refusal: what the server sends, then the status, message and retry verdict the
// client must derive from it.
struct Refusal {
  int status;
  std::string body;
  int64_t wantStatus;
  std::string wantMsg;
  bool retry;
};

// The message is the body's "error" field when that is a non-empty string, otherwise "Server error
// (N)". So {"error":"Busy."} with 409 reads "Busy.", while {"error":5} with 422 reads "Server
// error (422)". Among these statuses 409, 410, 429, 500 and 503 may be retried; 302, 400, 403,
// 404, 408 and 422 may not.
TEST(API, RefusalsBecomeAPIErrors) {
  const Refusal cases[] = {
      {404, R"({"error":"Gallery not found."})", 404, "Gallery not found.", false},
      {500, "<html><body>Internal Server Error</body></html>", 500, "Server error (500)", true},
      {503, "", 503, "Server error (503)", true},
      {409, R"({"error":"Busy."})", 409, "Busy.", true},
      {410, "", 410, "Server error (410)", true},
      {429, R"({"error":"Slow down."})", 429, "Slow down.", true},
      {400, R"({"error":"Missing \"title\"."})", 400, "Missing \"title\".", false},
      {403, "", 403, "Server error (403)", false},
      {408, "", 408, "Server error (408)", false},
      {422, R"({"error":5})", 422, "Server error (422)", false},
      {400, R"({"error":""})", 400, "Server error (400)", false},
      {302, "", 302, "Server error (302)", false},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    ScriptServer srv = answering(c.status, c.body);
    auto api = NewAPI("tok", srv.base());
    Result<Me> r = api->Me(Context::background());
    ASSERT_TRUE(r.err);
    const APIError* e = r.err.apiError();
    // Must stop the test here, since the next lines read through the pointer.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Status, c.wantStatus);
    EXPECT_EQ(e->Msg, c.wantMsg);
    EXPECT_EQ(r.err.text(), c.wantMsg);
    EXPECT_EQ(e->Retry(), c.retry);
  }
}

// 401 and 402 become the shared errors errNotConnected and errStorageFull, and the server's own
// message is dropped. Callers recognise them with is().
TEST(API, UnauthorisedAndFullAreSharedValuesWhateverTheBody) {
  for (std::string body : {"", R"({"error":"Token revoked."})", "<html>"}) {
    ScriptServer srv401 = answering(401, body);
    Error e = NewAPI("tok", srv401.base())->AddPhoto(Context::background(), PhotoRow{});
    EXPECT_TRUE(is(e, errNotConnected)) << body;
    // The shared value carries no APIError, so code that looks at apiError() alone would miss a
    // 401.
    EXPECT_EQ(e.apiError(), nullptr);
    ScriptServer srv402 = answering(402, body);
    e = NewAPI("tok", srv402.base())->Galleries(Context::background()).err;
    EXPECT_TRUE(is(e, errStorageFull)) << body;
  }
}

TEST(API, UndecodableAnswersAreUnexpected) {
  auto unexpected = [](const Error& e) {
    // The server did answer 200 in these cases; the 502 is set by the client to mark an answer it
    // could not decode. The null check comes first because other errors have no APIError.
    return e.apiError() && e.apiError()->Status == 502 &&
           e.text() == "Unexpected answer from the server";
  };
  ScriptServer text = answering(200, "not json", "text/plain");
  auto api = NewAPI("tok", text.base());
  EXPECT_TRUE(unexpected(api->Me(Context::background()).err));
  // The same non-JSON answer that fails Me() is a success here: for AddPhoto the status decides.
  EXPECT_FALSE(api->AddPhoto(Context::background(), PhotoRow{}));  // reads no answer

  struct Case {
    std::string body;
    std::function<Error(const API&)> call;
  };
  // Each body is valid JSON with a value of the wrong type, paired with the call that decodes it.
  // For example, photo_count as the string "7" is not converted to a number but rejects the whole
  // answer.
  const Case cases[] = {
      {R"({"studio_id":5})", [](const API& a) { return a.Me(Context::background()).err; }},
      {R"([1,2])", [](const API& a) { return a.Me(Context::background()).err; }},
      {R"({"galleries":"x"})", [](const API& a) { return a.Galleries(Context::background()).err; }},
      {R"({"galleries":[{"photo_count":"7"}]})",
       [](const API& a) { return a.Galleries(Context::background()).err; }},
      {R"({"gallery":[]})",
       [](const API& a) { return a.CreateGallery(Context::background(), "t", "").err; }},
      {R"({"set_id":12})",
       [](const API& a) { return a.EnsureSection(Context::background(), "g", "s").err; }},
      {R"({"photos":[{"orig_size_bytes":"big"}]})",
       [](const API& a) { return a.Existing(Context::background(), "g").err; }},
      {R"({"token":true})",
       [](const API& a) { return a.Claim(Context::background(), "c", "v").err; }},
  };
  for (const Case& c : cases) {
    ScriptServer srv = answering(200, c.body);
    // The client made by NewAPI is a temporary that lives until the end of the full expression,
    // long enough for the call that borrows it.
    EXPECT_TRUE(unexpected(c.call(*NewAPI("tok", srv.base())))) << c.body;
  }
}

// The client stops reading at 4 << 20 = 4194304 bytes and decodes what it has, so the outcome
// depends on whether the object is complete by then.
TEST(API, AnswersAreReadUpToFourMiB) {
  const size_t cap = 4 << 20;
  // A complete object in the first 4 MiB; what follows is never read.
  std::string fits = R"({"studio_id":"s1"})";
  // Pads the 18-byte object with spaces to exactly the cap. Spaces after a JSON value are allowed,
  // whereas the text added next would make decoding fail if even its first byte were read.
  fits.resize(cap, ' ');
  fits += "trailing bytes that are not JSON";
  ScriptServer ok = answering(200, fits);
  Result<Me> r = NewAPI("tok", ok.base())->Me(Context::background());
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.value.StudioID, "s1");

  // An object that only ends after 4 MiB is cut and cannot be decoded.
  std::string big = R"({"studio_name":")" + std::string(cap, 'a') + R"("})";
  ScriptServer cut = answering(200, big);
  r = NewAPI("tok", cut.base())->Me(Context::background());
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.apiError()->Status, 502);
}

// The answers of a small service, keyed by path.
ScriptServer fakeService() {
  // An unknown path gets 404, so a call sent to a wrong path shows up as an error. The table is a
  // const static, built once and then only read, so concurrent requests can share it. It also
  // holds nulls and an unknown key, "extra", which the client has to accept.
  return ScriptServer([](const httplib::Request& req, httplib::Response& res) {
    static const std::map<std::string, std::string> answers = {
        {"/api/device/me",
         R"({"studio_id":"st1","studio_name":"North Light","studio_slug":"north",)"
         R"("storage_used_bytes":1500,"storage_limit_bytes":10737418240,"extra":[1]})"},
        {"/api/device/galleries",
         R"({"galleries":[{"id":"g1","title":"Wedding","event_date":"2024-06-15",)"
         R"("status":"draft","photo_count":3,"cover_url":"http://x/c.jpg","slug":"wed"},)"
         R"({"id":"g2","title":null}]})"},
        {"/api/device/gallery", R"({"gallery":{"id":"g9","title":"New","slug":"new-1"}})"},
        {"/api/device/section", R"({"set_id":null})"},
        {"/api/device/existing",
         R"({"photos":[{"filename":"A.JPG","set_id":"s1","orig_size_bytes":1000},)"
         R"({"filename":"b.png","set_id":null,"orig_size_bytes":null}]})"},
        {"/api/device/photo", R"({"photo":{"id":"p1"}})"},
        {"/api/device/claim", R"({"token":"new-token","studio_name":"North Light"})"},
    };
    auto it = answers.find(req.path);
    res.status = it == answers.end() ? 404 : 200;
    res.set_content(it == answers.end() ? "" : it->second, "application/json");
  });
}

// The calls run in the order of wantBodies further down, because the recorded requests are
// compared with that table by index. Adding or moving a call means changing the table as well.
TEST(API, CallsSendTheirBodiesAndHeaders) {
  ScriptServer srv = fakeService();
  auto api = NewAPI("secret-token", srv.base());
  const Context ctx = Context::background();

  Result<Me> me = api->Me(ctx);
  ASSERT_FALSE(me.err) << me.err.text();
  EXPECT_EQ(me.value.StudioID, "st1");
  EXPECT_EQ(me.value.StudioSlug, "north");
  EXPECT_EQ(me.value.Used, 1500);
  EXPECT_EQ(me.value.Limit, 10737418240);

  Result<std::vector<Gallery>> gs = api->Galleries(ctx);
  ASSERT_FALSE(gs.err);
  ASSERT_EQ(gs.value.size(), 2u);
  EXPECT_EQ(gs.value[0].Title, "Wedding");
  EXPECT_EQ(gs.value[0].PhotoCount, 3);
  EXPECT_EQ(gs.value[0].Slug, "wed");
  EXPECT_EQ(gs.value[1].ID, "g2");
  // A null title decodes to an empty string, not to an error.
  EXPECT_EQ(gs.value[1].Title, "");

  Result<Gallery> g = api->CreateGallery(ctx, "New <&>", "2024-06-15");
  ASSERT_FALSE(g.err);
  EXPECT_EQ(g.value.ID, "g9");
  EXPECT_EQ(g.value.Slug, "new-1");

  Result<std::string> set = api->EnsureSection(ctx, "g9", "Ceremony");
  ASSERT_FALSE(set.err);
  // The service answered "set_id":null, which this call reports as success with an empty ID.
  EXPECT_EQ(set.value, "");

  Result<std::vector<ExistingPhoto>> ex = api->Existing(ctx, "g9");
  ASSERT_FALSE(ex.err);
  ASSERT_EQ(ex.value.size(), 2u);
  EXPECT_EQ(ex.value[0].SetID, "s1");
  EXPECT_EQ(ex.value[0].Size, 1000);
  // Here null stays distinct from a value: SetID and Size are empty optionals, so an unknown size
  // cannot be mistaken for 0 bytes.
  EXPECT_FALSE(ex.value[1].SetID);
  EXPECT_FALSE(ex.value[1].Size);

  // The fields are filled by position, so their order matters: the two numbers are width and
  // height, and the nullopt after them is taken_at, which goes out as null instead of being left
  // out.
  PhotoRow row{"p1", "g9",         "s1",  "a.jpg", "image/jpeg", 4000,
               3000, std::nullopt, "k/o", "k/w",   "k/t"};
  EXPECT_FALSE(api->AddPhoto(ctx, row));

  Result<Claimed> cl = api->Claim(ctx, "code-1", "verifier-1");
  ASSERT_FALSE(cl.err);
  EXPECT_EQ(cl.value.Token, "new-token");
  EXPECT_EQ(cl.value.StudioName, "North Light");

  const std::pair<std::string, std::string> wantBodies[] = {
      {"/api/device/me", "{}"},
      {"/api/device/galleries", "{}"},
      {"/api/device/gallery", R"({"title":"New \u003c\u0026\u003e","date":"2024-06-15"})"},
      {"/api/device/section", R"({"gallery_id":"g9","name":"Ceremony"})"},
      {"/api/device/existing", R"({"gallery_id":"g9"})"},
      {"/api/device/photo",
       R"({"id":"p1","gallery_id":"g9","set_id":"s1","filename":"a.jpg","mime":"image/jpeg",)"
       R"("width":4000,"height":3000,"taken_at":null,"key_orig":"k/o","key_web":"k/w",)"
       R"("key_thumb":"k/t"})"},
      {"/api/device/claim", R"({"code":"code-1","verifier":"verifier-1"})"},
  };
  auto seen = srv.seen();
  // Seven calls must give seven requests, so a hidden repeat would fail here. Stopping on a
  // mismatch also keeps the indexing below within both tables.
  ASSERT_EQ(seen.size(), std::size(wantBodies));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(wantBodies[i].first);
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].path, wantBodies[i].first);
    EXPECT_EQ(seen[i].body, wantBodies[i].second);
    EXPECT_EQ(seen[i].header("Content-Length"), std::to_string(wantBodies[i].second.size()));
    EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[i].header("User-Agent"), "BrimvaleUploader/1.0.4");
    EXPECT_EQ(seen[i].header("Authorization"), "Device secret-token");
    // The field must appear once; a second Content-Type added along the way would make the count
    // 2.
    EXPECT_EQ(seen[i].headers.count("Content-Type"), 1u);
  }
}

// Claiming works without a token, and the whole header is then left out instead of being sent as
// "Device " with nothing after it. The User-Agent is sent as usual.
TEST(API, EmptyTokenSendsNoAuthorization) {
  ScriptServer srv = fakeService();
  auto api = NewAPI("", srv.base());
  ASSERT_FALSE(api->Claim(Context::background(), "c", "v").err);
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].has("Authorization"));
  EXPECT_EQ(seen[0].header("User-Agent"), "BrimvaleUploader/1.0.4");
}

// An exchange that ends before a complete, readable answer header gives errNoInternet, whatever
// the cause. A body that breaks off after a complete header is treated differently, see
// AnswerBodyCutShortKeepsWhatArrived.
TEST(API, FailedExchangesMeanNoInternet) {
  struct Case {
    const char* name;
    RawServer::Conn conn;
  };
  const Case cases[] = {
      {"closed after the request", [](int fd, const RawServer&) { RawServer::readRequest(fd); }},
      {"closed before the request", [](int, const RawServer&) {}},
      {"garbage answer",
       [](int fd, const RawServer&) {
         RawServer::readRequest(fd);
         RawServer::send(fd, "hello there\r\n\r\n");
       }},
      {"header cut off",
       [](int fd, const RawServer&) {
         RawServer::readRequest(fd);
         RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Len");
       }},
  };
  for (const Case& c : cases) {
    RawServer srv(c.conn);
    Result<Me> r = NewAPI("tok", srv.base())->Me(Context::background());
    EXPECT_TRUE(r.err.same(errNoInternet)) << c.name << ": " << r.err.text();
  }
  // The remaining way to fail: no server at all, so the connection itself is refused.
  std::string nowhere = "http://127.0.0.1:" + std::to_string(bvtest::closedPort());
  EXPECT_TRUE(NewAPI("tok", nowhere)->Me(Context::background()).err.same(errNoInternet));
}

TEST(API, AnswerBodyCutShortKeepsWhatArrived) {
  // The inner lambda outlives this call, so it copies head and part.
  auto cutAfter = [](std::string head, std::string part) {
    return [=](int fd, const RawServer&) {
      RawServer::readRequest(fd);
      // Announces 500 bytes but sends far fewer: 18 for the first case below, 17 for the second.
      // The client decodes what arrived instead of reporting a network error.
      RawServer::send(fd, head + "Content-Length: 500\r\n\r\n" + part);
    };
  };
  RawServer ok(cutAfter("HTTP/1.1 200 OK\r\n", R"({"studio_id":"s1"})"));
  Result<Me> r = NewAPI("tok", ok.base())->Me(Context::background());
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.value.StudioID, "s1");

  // A refusal keeps its status and message in the same way, so a broken connection does not hide
  // the server's reason.
  RawServer refused(cutAfter("HTTP/1.1 404 Not Found\r\n", R"({"error":"Gone."})"));
  Error e = NewAPI("tok", refused.base())->AddPhoto(Context::background(), PhotoRow{});
  ASSERT_TRUE(e.apiError());
  EXPECT_EQ(e.apiError()->Status, 404);
  EXPECT_EQ(e.text(), "Gone.");
}

// Nothing listens on this port, so with a live context these calls would give errNoInternet. A
// context that has already ended decides the error instead: errCanceled after cancel(),
// errDeadline once the time is up.
TEST(API, EndedTokenWinsOverTheFailure) {
  std::string nowhere = "http://127.0.0.1:" + std::to_string(bvtest::closedPort());
  auto api = NewAPI("tok", nowhere);
  auto [cancelled, cancel] = Context::withCancel(Context::background());
  cancel();
  EXPECT_TRUE(api->Me(cancelled).err.same(errCanceled));
  // A negative timeout puts the deadline in the past, so the context has expired before the call
  // starts and the test need not wait.
  auto [expired, stop] = Context::withTimeout(Context::background(), -1ms);
  EXPECT_TRUE(api->Galleries(expired).err.same(errDeadline));
  stop();
}

TEST(API, CancelEndsAWaitingCall) {
  // The server takes the request and never answers while the test runs.
  RawServer quiet([](int fd, const RawServer& self) {
    RawServer::readRequest(fd);
    self.holdOpen(fd);
  });
  auto api = NewAPI("tok", quiet.base());

  auto [ctx, cancel] = Context::withCancel(Context::background());
  // cancel is a structured binding, which a lambda cannot capture by reference before C++20, so it
  // is copied by name.
  std::thread canceller([&, cancel = cancel] {
    while (quiet.accepted() == 0) std::this_thread::sleep_for(1ms);
    // Waiting for the accepted connection first makes sure the cancel hits a call under way; an
    // earlier one would merely repeat the case of a context that ended beforehand.
    cancel();
  });
  Result<Me> r = api->Me(ctx);
  // Joined before the check, as the thread uses locals of this test and must not still be joinable
  // when it is destroyed.
  canceller.join();
  EXPECT_TRUE(r.err.same(errCanceled)) << r.err.text();

  // The same silent server, now ended by the deadline after 50 ms, must give errDeadline and not
  // errCanceled.
  auto [short_, stop] = Context::withTimeout(Context::background(), 50ms);
  EXPECT_TRUE(api->Existing(short_, "g").err.same(errDeadline));
  stop();
}

TEST(API, OnlineOnlyFor200InTime) {
  struct Case {
    int status;
    bool want;
  };
  // Success in general is not enough: 204 is a 2xx status too and still counts as offline.
  for (Case c : {Case{200, true}, Case{204, false}, Case{503, false}, Case{404, false}}) {
    ScriptServer srv = answering(c.status, "ok", "text/plain");
    EXPECT_EQ(NewAPI("tok", srv.base())->Online(Context::background()), c.want) << c.status;
    auto seen = srv.seen();
    // One probe is one request; an unwanted status is not tried again.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/health");
    // The probe goes out bare although the client holds a token, so the token is not sent to
    // /health.
    EXPECT_FALSE(seen[0].has("Authorization"));
    EXPECT_FALSE(seen[0].has("User-Agent"));
    EXPECT_FALSE(seen[0].has("Content-Type"));
  }

  RawServer quiet([](int fd, const RawServer& self) {
    RawServer::readRequest(fd);
    self.holdOpen(fd);
  });
  auto api = NewAPI("tok", quiet.base());
  // The background context has no deadline, so this limit is what ends the probe against a server
  // that never answers. It is set before the call that uses it.
  api->probeLimit = 100ms;
  EXPECT_FALSE(api->Online(Context::background()));

  std::string nowhere = "http://127.0.0.1:" + std::to_string(bvtest::closedPort());
  EXPECT_FALSE(NewAPI("tok", nowhere)->Online(Context::background()));
}

// An error marked errExchange counts as a network error whatever its text, also when wrapped.
// Without the mark the text decides, ignoring case: "i/o TIMEOUT" matches, "permission denied"
// does not. A 503 is false because the server did answer, and an empty Error is false because
// nothing failed.
TEST(API, IsNetErr) {
  const std::pair<Error, bool> cases[] = {
      {Error(), false},
      {Error("Failed to connect to 127.0.0.1 port 9", errExchange), true},
      {wrap(Error("Recv failure", errExchange), "upload"), true},
      {Error("read tcp: Connection reset by peer"), true},
      {Error("dial tcp: lookup x: no such host"), true},
      {Error("unexpected EOF"), true},
      {Error("i/o TIMEOUT"), true},
      {Error("open a.jpg: permission denied"), false},
      {Error::api(503, "Server error (503)"), false},
  };
  for (const auto& [err, want] : cases) EXPECT_EQ(isNetErr(err), want) << err.text();
}

TEST(API, ReusesConnectionsAcrossCallsAndThreads) {
  ScriptServer srv = fakeService();
  auto api = NewAPI("tok", srv.base());
  // These calls run one after the other, so a single kept connection can serve them all.
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(api->Me(Context::background()).err);
  std::set<int> ports;
  // remotePort is the client's end of the connection as the server sees it. A new connection would
  // normally bring a new port, so one distinct port across five requests means the connection was
  // reused.
  for (auto& s : srv.seen()) ports.insert(s.remotePort);
  EXPECT_EQ(ports.size(), 1u);

  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Four threads can open at most four connections at once if each call uses one, which stays
  // below that backlog.
  const int kThreads = 4, kEach = 20;  // the test server's listen backlog is 5
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        Result<Me> r = api->Me(Context::background());
        // Failures are counted in an atomic and checked after the join, since an ASSERT inside a
        // thread would return from its lambda alone and not stop the test.
        if (r.err || r.value.StudioID != "st1") ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // 5 + 4 * 20 = 85 requests: none lost, and none sent twice when threads share the client.
  EXPECT_EQ(srv.seen().size(), size_t(5 + kThreads * kEach));
}

}  // namespace
}  // namespace bv
