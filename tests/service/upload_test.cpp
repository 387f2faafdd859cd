// Storage upload: link, PUT, completion, against scripted loopback servers.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "base/path.h"
#include "service/api.h"
#include "tests/service/script_server.h"

namespace bv {
namespace {

using bvtest::RawServer;
using bvtest::ScriptServer;
using namespace std::chrono_literals;

// How the scripted service and its storage answer.
struct Script {
  int linkStatus = 200;
  std::string linkBody;  // empty: a link to this server's /storage/L1
  int putStatus = 200;
  int completeStatus = 200;
  std::string completeBody = "{}";
};

// The handler keeps a reference to the script and reads it at each request, so the Script has to
// outlive the server. The tests declare it first, which destroys it last.
ScriptServer service(const Script& s) {
  return ScriptServer([&s](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/device/upload-url") {
      res.status = s.linkStatus;
      // The port is taken from the request because the server's address is not known when the
      // handler is written. The link leads back to the same server, so link, PUT and completion
      // end up in one seen() list, in order.
      std::string link = "http://127.0.0.1:" + std::to_string(req.local_port) + "/storage/L1";
      res.set_content(s.linkBody.empty() ? R"({"put_url":")" + link + R"("})" : s.linkBody,
                      "application/json");
    } else if (req.path == "/storage/L1") {
      res.status = s.putStatus;
      // A 204 answer may not carry a body. The other statuses get the XML error text, 200 and 201
      // included, so the client has to judge by the status and not by the body.
      if (s.putStatus != 204) res.set_content("<Error><Code>x</Code></Error>", "application/xml");
    } else if (req.path == "/api/device/upload-complete") {
      res.status = s.completeStatus;
      res.set_content(s.completeBody, "application/json");
    } else {
      res.status = 404;
    }
  });
}

// Bytes 0, 1, 2 ... 250, 0, 1 ... so that misplaced chunks show.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // 251 is prime and so shares no factor with the usual power-of-two chunk sizes. Offset 65536,
  // for example, holds 65536 % 251 = 25 and not 0, so a swapped or repeated 64 KiB chunk changes
  // the bytes.
  for (size_t i = 0; i < n; ++i) s[i] = char(i % 251);
  return s;
}

// Counts opens and tells whether the stream it gave out was closed again.
struct Source {
  std::string bytes;
  std::atomic<int> opens{0};
  // Shared with each stream, so a stream can still set the flag in its destructor whatever the
  // order in which the stream and this Source go away.
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);

  struct Tracked : BytesReader {
    Tracked(std::string_view b, std::shared_ptr<std::atomic<bool>> c)
        : BytesReader(b), closed(std::move(c)) {}
    ~Tracked() override { *closed = true; }
    std::shared_ptr<std::atomic<bool>> closed;
  };

  // The opener holds a pointer to this Source, which must therefore stay in place until the upload
  // has returned.
  Opener opener() {
    return [this]() -> Result<std::unique_ptr<Reader>> {
      // The flag is reset with each open, so it speaks for the stream opened last.
      ++opens;
      *closed = false;
      return std::unique_ptr<Reader>(std::make_unique<Tracked>(bytes, closed));
    };
  }
};

// Records each progress call. The lock lets the calls come from another thread than the one that
// reads the result.
struct Progress {
  std::mutex mu;
  std::vector<int64_t> calls;
  std::function<void(int64_t)> fn() {
    return [this](int64_t n) {
      std::lock_guard lk(mu);
      calls.push_back(n);
    };
  }
  // Adds the calls up because each one reports the bytes since the last, not a running total. The
  // int64_t start value sets the type of the sum; a plain 0 would add in int and overflow at 2
  // GiB.
  int64_t sum() {
    std::lock_guard lk(mu);
    return std::accumulate(calls.begin(), calls.end(), int64_t(0));
  }
  bool anyZero() {
    std::lock_guard lk(mu);
    return std::count(calls.begin(), calls.end(), 0) > 0;
  }
};

TEST(Upload, SendsTheBodyToTheLinkAndCompletes) {
  Script script;
  ScriptServer srv = service(script);
  auto api = NewAPI("tok", srv.base());
  // 3 << 20 is 3145728, the size written out in the expected link request below. The two must
  // change together.
  Source src{pattern(3 << 20)};
  Progress prog;
  const std::string key = "studios/st1/g1/orig/p1.png";
  Error err = api->Upload(Context::background(), key, "image/png", int64_t(src.bytes.size()),
                          src.opener(), prog.fn());
  ASSERT_FALSE(err) << err.text();

  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/api/device/upload-url");
  EXPECT_EQ(seen[0].body,
            R"({"key":"studios/st1/g1/orig/p1.png","mime":"image/png","size":3145728})");
  EXPECT_EQ(seen[0].header("Authorization"), "Device tok");

  const bvtest::Seen& put = seen[1];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.path, "/storage/L1");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two 3 MiB strings.
  EXPECT_TRUE(put.body == src.bytes);
  EXPECT_EQ(put.header("Content-Length"), std::to_string(src.bytes.size()));
  EXPECT_EQ(put.header("Content-Type"), "image/png");
  // The device token is for the service alone and must not reach storage. With a known
  // Content-Length there is no chunked encoding either.
  for (const char* h : {"Authorization", "User-Agent", "Transfer-Encoding", "Expect"})
    EXPECT_FALSE(put.has(h)) << h;

  EXPECT_EQ(seen[2].path, "/api/device/upload-complete");
  EXPECT_EQ(seen[2].body, R"({"key":"studios/st1/g1/orig/p1.png"})");
  EXPECT_EQ(seen[2].header("User-Agent"), "BrimvaleUploader/1.0.4");

  EXPECT_EQ(src.opens, 1);
  EXPECT_TRUE(*src.closed);
  EXPECT_EQ(prog.sum(), int64_t(src.bytes.size()));
  EXPECT_FALSE(prog.anyZero());
  // A body of 3 MiB has to be reported in steps, not in one call at the end.
  EXPECT_GT(prog.calls.size(), 1u);
}

TEST(Upload, Outcomes) {
  // The inner lambda captures by value because it is called long after apiErr has returned.
  auto apiErr = [](int64_t status, std::string msg, bool retry) {
    return [=](const Error& e) {
      return e.apiError() && e.apiError()->Status == status && e.text() == msg &&
             e.apiError()->Retry() == retry;
    };
  };
  // Checks that the error is the shared value itself, which callers can test for, and not merely
  // one with the same text.
  auto shared = [](const Error& v) { return [v](const Error& e) { return e.same(v); }; };
  auto none = [](const Error& e) { return e.ok(); };
  struct Case {
    const char* name;
    std::function<void(Script&)> setup;
    std::function<bool(const Error&)> want;
    // Whether the request reaches the server, not whether it succeeds: a refused completion still
    // counts as completes.
    bool puts, completes;
  };
  // A 200 link answer that cannot be used becomes a retryable 502. A refusal by storage becomes a
  // retryable 503 with storage's own status only in the text, so 403 gives "Storage refused the
  // file (403)". A refusal by the service keeps its status and message, except 401 and 402, which
  // map to shared errors.
  const Case cases[] = {
      {"link answer without put_url", [](Script& s) { s.linkBody = "{}"; },
       apiErr(502, "No upload link", true), false, false},
      {"empty put_url", [](Script& s) { s.linkBody = R"({"put_url":""})"; },
       apiErr(502, "No upload link", true), false, false},
      {"link answer not JSON", [](Script& s) { s.linkBody = "<html>"; },
       apiErr(502, "Unexpected answer from the server", true), false, false},
      {"storage full", [](Script& s) { s.linkStatus = 402; }, shared(errStorageFull), false, false},
      {"signed out", [](Script& s) { s.linkStatus = 401; }, shared(errNotConnected), false, false},
      {"link refused",
       [](Script& s) {
         s.linkStatus = 400;
         s.linkBody = R"({"error":"Invalid storage key."})";
       },
       apiErr(400, "Invalid storage key.", false), false, false},
      {"storage 403", [](Script& s) { s.putStatus = 403; },
       apiErr(503, "Storage refused the file (403)", true), true, false},
      {"storage 500", [](Script& s) { s.putStatus = 500; },
       apiErr(503, "Storage refused the file (500)", true), true, false},
      {"storage 201", [](Script& s) { s.putStatus = 201; }, none, true, true},
      {"storage 204", [](Script& s) { s.putStatus = 204; }, none, true, true},
      {"completion refused",
       [](Script& s) {
         s.completeStatus = 500;
         s.completeBody = R"({"error":"Try later."})";
       },
       apiErr(500, "Try later.", true), true, true},
      {"completion signed out", [](Script& s) { s.completeStatus = 401; }, shared(errNotConnected),
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own script and server, so the request counts below start from zero.
    Script script;
    c.setup(script);
    ScriptServer srv = service(script);
    Source src{pattern(100000)};
    Progress prog;
    Error err = NewAPI("tok", srv.base())
                    ->Upload(Context::background(), "studios/s/g/web/p.jpg", "image/jpeg", 100000,
                             src.opener(), prog.fn());
    EXPECT_TRUE(c.want(err)) << err.text();
    EXPECT_EQ(srv.seen("/storage/L1").size(), c.puts ? 1u : 0u);
    // The source is opened only once there is a link to send it to; a failed link request must
    // leave it untouched.
    EXPECT_EQ(src.opens, c.puts ? 1 : 0);
    EXPECT_EQ(srv.seen("/api/device/upload-complete").size(), c.completes ? 1u : 0u);
    // The flag starts out false, so it means something only after an open.
    if (src.opens) {
      EXPECT_TRUE(*src.closed);
    }
  }
}

TEST(Upload, StreamFailuresComeBackAsTheyCame) {
  Script script;
  ScriptServer srv = service(script);
  auto api = NewAPI("tok", srv.base());
  const Context ctx = Context::background();

  const Error gone("open /photos/a.jpg: no such file or directory");
  Error err = api->Upload(ctx, "k", "image/jpeg", 10,
                          [&] { return Result<std::unique_ptr<Reader>>(gone); }, {});
  EXPECT_TRUE(err.same(gone));
  // The opener runs before storage is contacted, so when it fails no PUT is seen.
  EXPECT_TRUE(srv.seen("/storage/L1").empty());

  // A read that fails half-way through the body.
  struct Failing : Reader {
    Error e;
    int reads = 0;
    explicit Failing(Error e) : e(std::move(e)) {}
    Result<size_t> Read(char* buf, size_t n) override {
      // Three reads fill the whole buffer and the fourth fails. With 10 MiB declared, the failure
      // is reached only while the client reads less than about 3.5 MB at a time.
      if (++reads > 3) return Result<size_t>(e);
      std::memset(buf, 'x', n);
      return n;
    }
  };
  const Error broken("read /photos/a.jpg: input/output error");
  err = api->Upload(
      ctx, "k", "image/jpeg", 10 << 20,
      [&] { return Result<std::unique_ptr<Reader>>(std::make_unique<Failing>(broken)); }, {});
  EXPECT_TRUE(err.same(broken)) << err.text();

  // A stream shorter than its declared size fails instead of leaving storage waiting.
  Source shortSrc{pattern(1000)};
  err = api->Upload(ctx, "k", "image/jpeg", 5000, shortSrc.opener(), {});
  EXPECT_TRUE(err);
  // The fault lies with the source, so it must not look like a network error.
  EXPECT_FALSE(isNetErr(err)) << err.text();
  // The server's list covers every upload so far, so this one check speaks for all three failures.
  // It has to stand before the upload below, which does complete.
  EXPECT_TRUE(srv.seen("/api/device/upload-complete").empty());

  // A file on disk through openFile, and one that is missing.
  auto dir = std::filesystem::temp_directory_path() /
             ("bv-upload-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              "-" + std::to_string(reinterpret_cast<uintptr_t>(&srv)));
  std::filesystem::create_directories(dir);
  std::string body = pattern(200000);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the upload opens it.
  std::ofstream(dir / "a.jpg", std::ios::binary) << body;
  Progress prog;
  err = api->Upload(
      ctx, "k", "image/jpeg", int64_t(body.size()),
      [&] { return openFile(pathUTF8(dir / "a.jpg")); }, prog.fn());
  EXPECT_FALSE(err) << err.text();
  // Earlier uploads in this test may have left PUTs in the list, so only the last one is compared.
  EXPECT_TRUE(srv.seen("/storage/L1").back().body == body);
  EXPECT_EQ(prog.sum(), int64_t(body.size()));

  Result<std::unique_ptr<Reader>> missing = openFile(pathUTF8(dir / "gone.jpg"));
  ASSERT_TRUE(missing.err);
  EXPECT_NE(missing.err.text().find("gone.jpg"), std::string::npos);
  err = api->Upload(ctx, "k", "image/jpeg", 1,
                    [&] { return Result<std::unique_ptr<Reader>>(missing.err); }, {});
  EXPECT_TRUE(err.same(missing.err));
  std::filesystem::remove_all(dir);
}

// Produces size bytes without holding them.
struct Endless : Reader {
  std::shared_ptr<std::atomic<bool>> closed;
  explicit Endless(std::shared_ptr<std::atomic<bool>> c) : closed(std::move(c)) {}
  ~Endless() override { *closed = true; }
  // Never reports an end or an error, so an upload stops at its declared size or by being
  // cancelled.
  Result<size_t> Read(char* buf, size_t n) override {
    std::memset(buf, 'z', n);
    return n;
  }
};

TEST(Upload, CancelDuringTheBodyEndsItAndClosesTheStream) {
  std::atomic<int64_t> received{0};
  // The body handler needs the server before its constructor has returned. The pointer is set
  // below, before the first request is made.
  ScriptServer* self = nullptr;
  ScriptServer srv(
      [](const httplib::Request& req, httplib::Response& res) {
        std::string link = "http://127.0.0.1:" + std::to_string(req.local_port) + "/storage/L1";
        res.set_content(R"({"put_url":")" + link + R"("})", "application/json");
      },
      [&](const httplib::Request&, httplib::Response&, const httplib::ContentReader& read) {
        // Takes the first megabyte, then stops reading until the test ends.
        read([&](const char*, size_t n) {
          received += int64_t(n);
          // The count is raised before the handler parks, so the cancelling thread sees it pass 1
          // MiB while the upload is stuck on a peer that no longer reads.
          if (received > (1 << 20)) self->hold();
          return true;
        });
      });
  self = &srv;
  auto api = NewAPI("tok", srv.base());
  auto [ctx, cancel] = Context::withCancel(Context::background());
  auto closed = std::make_shared<std::atomic<bool>>(false);
  Progress prog;
  // The init-capture is needed because C++17 does not let a lambda capture a structured binding
  // directly.
  std::thread canceller([&, cancel = cancel] {
    while (received <= (1 << 20)) std::this_thread::sleep_for(1ms);
    cancel();
  });
  // 4 GiB is far more than socket buffers can take in, so the upload cannot finish before the
  // cancel. The cast comes first because shifting an int by 32 is undefined.
  const int64_t size = int64_t(1) << 32;
  Error err = api->Upload(
      ctx, "k", "image/jpeg", size,
      [&] { return Result<std::unique_ptr<Reader>>(std::make_unique<Endless>(closed)); },
      prog.fn());
  // Read at once, before the join, to show that the stream was closed by the time Upload returned.
  bool closedAtReturn = *closed;
  canceller.join();
  EXPECT_TRUE(err.same(errCanceled)) << err.text();
  EXPECT_TRUE(closedAtReturn);
  EXPECT_LT(prog.sum(), size);
  EXPECT_TRUE(srv.seen("/api/device/upload-complete").empty());
}

TEST(Upload, CutConnectionsToStorageMeanNoInternet) {
  const RawServer::Conn conns[] = {
      [](int, const RawServer&) {},                                  // closed at once
      [](int fd, const RawServer&) { RawServer::readRequest(fd); },  // body taken, no answer
  };
  for (const auto& conn : conns) {
    // Storage is a server apart from the service here, so link requests succeed and only the PUT
    // loses its connection.
    RawServer storage(conn);
    std::string link = storage.base() + "/storage/L1";
    Script script;
    script.linkBody = R"({"put_url":")" + link + R"("})";
    ScriptServer srv = service(script);
    Source src{pattern(300000)};
    Error err = NewAPI("tok", srv.base())
                    ->Upload(Context::background(), "k", "image/jpeg", 300000, src.opener(), {});
    // No answer at all counts as lost internet, unlike an answer with an error status, which gives
    // the 503 checked in Outcomes.
    EXPECT_TRUE(err.same(errNoInternet)) << err.text();
    EXPECT_TRUE(srv.seen("/api/device/upload-complete").empty());
  }
}

TEST(Upload, ManyAtOnceOnOneClient) {
  Script script;
  ScriptServer srv = service(script);
  auto api = NewAPI("tok", srv.base());
  const std::string body = pattern(256 << 10);
  const int kThreads = 4, kEach = 4;  // the test server's listen backlog is 5
  std::atomic<int> failures{0};
  std::atomic<int64_t> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        Error err = api->Upload(
            Context::background(), "k", "image/jpeg", int64_t(body.size()),
            [&] { return Result<std::unique_ptr<Reader>>(std::make_unique<BytesReader>(body)); },
            [&](int64_t n) { total += n; });
        if (err) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Each of the 16 uploads reports its 262144 bytes exactly once, which makes 4194304 in all.
  EXPECT_EQ(total, int64_t(body.size()) * kThreads * kEach);
  auto puts = srv.seen("/storage/L1");
  ASSERT_EQ(puts.size(), size_t(kThreads * kEach));
  for (auto& p : puts) EXPECT_TRUE(p.body == body);
}

TEST(Upload, StorageConnectionsAreReused) {
  Script script;
  ScriptServer srv = service(script);
  auto api = NewAPI("tok", srv.base());
  std::string body = pattern(50000);
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(api->Upload(
        Context::background(), "k", "image/jpeg", int64_t(body.size()),
        [&] { return Result<std::unique_ptr<Reader>>(std::make_unique<BytesReader>(body)); }, {}));
  }
  std::set<int> ports;
  // Each new connection would come from another local port, so a single port for four PUTs means
  // that one connection served them all.
  for (auto& p : srv.seen("/storage/L1")) ports.insert(p.remotePort);
  EXPECT_EQ(ports.size(), 1u);
}

}  // namespace
}  // namespace bv
