// One-time storage links: what a PUT must carry, where bodies land, completion and quota.

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/devservice_harness.h"

namespace {

using bvtest::DevService;
using bvtest::HttpAnswer;
using nlohmann::json;
namespace fs = std::filesystem;

// Binary mode keeps line endings as stored. A file that cannot be opened reads as empty.
std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fixture for the upload steps: ask for a link, PUT the body to it, then complete the key. Each
// test starts from a reset service with a quota of 1 GiB and a new token. The helpers read token
// and studioID when called, so a test that changes studio must replace both together.
class Storage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dev = std::make_unique<DevService>(); }
  static void TearDownTestSuite() { dev.reset(); }
  void SetUp() override {
    ASSERT_TRUE(dev->ok()) << dev->startError();
    ASSERT_TRUE(dev->reset());
    ASSERT_TRUE(dev->setQuota(int64_t{1} << 30));
    token = dev->mintToken();
    studioID = dev->demoStudioID();
  }

  std::string key(const std::string& name) { return "studios/" + studioID + "/g1/orig/" + name; }

  HttpAnswer askLink(const std::string& k, const std::string& mime, int64_t size) {
    return dev->api("/api/device/upload-url", {{"key", k}, {"mime", mime}, {"size", size}}, token);
  }
  // Records a failure but carries on, since a function that returns a value cannot use ASSERT; an
  // answer without put_url gives an empty link.
  std::string link(const std::string& k, const std::string& mime, int64_t size) {
    HttpAnswer a = askLink(k, mime, size);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json().value("put_url", "");
  }
  // Returns the service's own record of the upload, or null if no link was asked for under this
  // key.
  json uploadState(const std::string& k) {
    json s = dev->state();
    for (const auto& u : s["uploads"])
      if (u["key"] == k) return u;
    return nullptr;
  }
  HttpAnswer complete(const std::string& k) {
    return dev->api("/api/device/upload-complete", {{"key", k}}, token);
  }

  static std::unique_ptr<DevService> dev;
  std::string token, studioID;
};

std::unique_ptr<DevService> Storage::dev;

TEST_F(Storage, StoresTheExactBodyAndCompletesTheKey) {
  std::string k = key("a.png");
  // The PNG signature, 70,000 Nul bytes and "end" make 70,011 bytes. Handling the body as C text
  // would cut it at the first Nul, and line-ending conversion would damage the signature.
  std::string body = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(70000, '\0') + "end";
  std::string url = link(k, "image/png", static_cast<int64_t>(body.size()));
  EXPECT_EQ(url.rfind(dev->baseURL() + "/storage/", 0), 0u) << url;
  // Completion needs a stored body, so asking too early is a conflict and must not mark the key.
  EXPECT_EQ(complete(k).status, 409) << "nothing stored yet";

  HttpAnswer put = dev->put(url, body, "image/png");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(fileText(fs::path(dev->dataDir()) / "objects" / k), body);
  // Compares the whole record, so a field added to it must be added here too. Stored and completed
  // are separate steps: the PUT sets only the first.
  EXPECT_EQ(uploadState(k), json({{"key", k},
                                  {"studio_id", studioID},
                                  {"mime", "image/png"},
                                  {"size", body.size()},
                                  {"stored", true},
                                  {"completed", false}}));
  EXPECT_EQ(dev->get("/media/" + k).status, 404) << "not served before completion";
  EXPECT_EQ(dev->state()["put_bytes"], body.size());

  ASSERT_EQ(complete(k).status, 200);
  EXPECT_TRUE(uploadState(k)["completed"]);
  HttpAnswer media = dev->get("/media/" + k);
  EXPECT_EQ(media.status, 200);
  EXPECT_EQ(media.header("Content-Type"), "image/png");
  // Tells browsers to keep to the declared type instead of guessing one from the bytes.
  EXPECT_EQ(media.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(media.body, body);
  EXPECT_EQ(dev->api("/api/device/me", json::object(), token).json()["storage_used_bytes"],
            body.size());
}

TEST_F(Storage, ALinkTakesOnePutOnly) {
  std::string body(4 << 20, 'b');  // big enough that a refusal without reading it would reset
  std::string url = link(key("once.jpg"), "image/jpeg", static_cast<int64_t>(body.size()));
  ASSERT_EQ(dev->put(url, body, "image/jpeg").status, 200);
  HttpAnswer again = dev->put(url, body, "image/jpeg");
  EXPECT_EQ(again.status, 403) << again.error;
  EXPECT_NE(again.body.find("<Code>AccessDenied</Code>"), std::string::npos);
  // A well-formed link that was not issued here and one of the wrong shape both get the same
  // status as a used link.
  EXPECT_EQ(
      dev->put(dev->baseURL() + "/storage/00112233445566778899aabbccddeeff", "abc", "image/jpeg")
          .status,
      403);
  EXPECT_EQ(dev->put(dev->baseURL() + "/storage/not-a-link", "abc", "image/jpeg").status, 403);
}

TEST_F(Storage, RefusesPutsThatDoNotMatchTheLink) {
  // The link is for four bytes of image/jpeg, and each row departs from that in one respect. The
  // last row sends the right body with a device token, which is refused because the link alone is
  // the permission.
  struct Case {
    const char* what;
    std::string body, type;
    httplib::Headers extra;
    int status;
    const char* code;
  } cases[] = {
      {"other media type", "abcd", "image/png", {}, 403, "SignatureDoesNotMatch"},
      {"shorter body", "abc", "image/jpeg", {}, 400, "IncompleteBody"},
      {"longer body", "abcde", "image/jpeg", {}, 400, "IncompleteBody"},
      {"authorisation header",
       "abcd",
       "image/jpeg",
       {{"Authorization", "Device " + token}},
       400,
       "InvalidRequest"},
  };
  std::string k = key("strict.jpg");
  std::string url = link(k, "image/jpeg", 4);
  // httplib's client takes the host and the path separately, so the base URL is cut off the link.
  std::string path = url.substr(dev->baseURL().size());
  for (const Case& c : cases) {
    // A new client for each row, so a connection closed after one refusal cannot affect the next.
    httplib::Client client(dev->baseURL());
    auto r = client.Put(path, c.extra, c.body, c.type);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_NE(r->body.find(std::string("<Code>") + c.code + "</Code>"), std::string::npos)
        << c.what << r->body;
  }
  EXPECT_FALSE(uploadState(k)["stored"]);
  EXPECT_EQ(dev->put(url, "abcd", "image/jpeg").status, 200)
      << "refused attempts leave the link usable";
}

TEST_F(Storage, RefusesBodiesWithoutALengthOrThatEndEarly) {
  std::string k = key("short.jpg");
  std::string url = link(k, "image/jpeg", 10);
  std::string path = url.substr(dev->baseURL().size());

  httplib::Client client(dev->baseURL());
  // A provider without a length makes httplib send the body chunked. It holds the ten bytes the
  // link expects, so the missing Content-Length is the only reason for the 411.
  auto chunked = client.Put(
      path,
      [](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) sink.write("0123456789", 10);
        sink.done();
        return true;
      },
      "image/jpeg");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 411);

  // Promises ten bytes and sends five. This is written to the socket by hand because an HTTP
  // client would not send such a request.
  std::string answer =
      bvtest::rawExchange(dev->port(),
                          "PUT " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/jpeg\r\n"
                              "Content-Length: 10\r\n\r\n01234",
                          true);
  // The client gave up sending; whether an answer still reaches it does not matter.
  EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 400", 0) == 0) << answer;
  EXPECT_FALSE(uploadState(k)["stored"]);
  EXPECT_FALSE(fs::exists(fs::path(dev->dataDir()) / "objects" / k));
  // std::filesystem::is_empty throws if the folder is missing, so the service must keep it even
  // when no upload is running.
  EXPECT_TRUE(fs::is_empty(fs::path(dev->dataDir()) / "incoming")) << "no partial file is left";
  EXPECT_EQ(complete(k).status, 409);
}

TEST_F(Storage, RefusesKeysOutsideTheStudio) {
  std::string other = dev->addStudio("Other");
  // Malformed keys get 400: dot segments, empty segments, a leading slash, a backslash, a space or
  // too great a length. Well-formed keys outside the token's studio get 403. The shape is judged
  // first, since "../escape.jpg" is also outside the studio but gets 400.
  struct Case {
    std::string key;
    int status;
  } cases[] = {
      {"../escape.jpg", 400},
      {"studios/" + studioID + "/../../../escape.jpg", 400},
      {"studios/" + studioID + "/./x.jpg", 400},
      {"studios/" + studioID + "/a//b.jpg", 400},
      {"/studios/" + studioID + "/abs.jpg", 400},
      {"studios/" + studioID + "/back\\slash.jpg", 400},
      {"studios/" + studioID + "/" + std::string(600, 'a'), 400},
      {"studios/" + studioID + "/sp ace.jpg", 400},
      {"studios/" + studioID, 403},
      {"studios/" + other + "/g/orig/x.jpg", 403},
      {"elsewhere/x.jpg", 403},
  };
  // The size is one byte and the type is allowed, which leaves the key as the reason for a
  // refusal.
  for (const Case& c : cases) {
    HttpAnswer a = askLink(c.key, "image/jpeg", 1);
    EXPECT_EQ(a.status, c.status) << c.key;
    EXPECT_TRUE(a.json()["error"].is_string()) << c.key;
  }
  json s = dev->state();
  for (const auto& u : s["uploads"])
    EXPECT_EQ(u["key"].get<std::string>().find("escape"), std::string::npos);
  // Searches the disk as well as the state, so a file created before the key was refused would
  // also show.
  for (const auto& entry : fs::recursive_directory_iterator(dev->dataDir()))
    EXPECT_EQ(entry.path().filename().string().find("escape"), std::string::npos) << entry.path();
  // Only photo types: a page or script stored here would run with the /_dev/ surface's origin.
  for (const char* mime : {"image/", "text/html", "image/svg+xml", "application/javascript",
                           "text/javascript", "application/xhtml+xml", "image/jpeg; x=1"})
    EXPECT_EQ(askLink(key("x.jpg"), mime, 1).json()["error"], "Invalid media type.") << mime;
  // The type must match exactly: image/jpeg passes here, but the same type with a parameter is
  // refused above.
  for (const char* mime : {"image/jpeg", "image/png", "image/webp"})
    EXPECT_EQ(askLink(key("x.jpg"), mime, 1).status, 200) << mime;
  EXPECT_EQ(askLink(key("x.jpg"), "image/jpeg", -1).json()["error"],
            "Missing or invalid \"size\".");
  EXPECT_EQ(askLink(key("x.jpg"), "image/jpeg", 0).status, 200) << "an empty body is allowed";
}

TEST_F(Storage, RefusesLinksBeyondTheQuota) {
  // The studio has room for 100 bytes. Its id and a token of its own replace the fixture's, so
  // that key() and askLink() agree on the studio.
  studioID = dev->addStudio("Small", "", 100);
  token = dev->mintToken(studioID);
  ASSERT_TRUE(dev->storeBody(token, key("first.jpg"), "image/jpeg", std::string(60, 'a')));
  // Sizes asked for but not completed do not count.
  ASSERT_EQ(askLink(key("pending.jpg"), "image/jpeg", 40).status, 200);
  // 60 bytes stored plus 40 makes exactly 100, which is allowed. Were the pending 40 counted too,
  // the sum would be 140 and this would fail.
  EXPECT_EQ(askLink(key("fits.jpg"), "image/jpeg", 40).status, 200);
  // One byte more gives 60 + 41 = 101, over the limit.
  HttpAnswer over = askLink(key("over.jpg"), "image/jpeg", 41);
  EXPECT_EQ(over.status, 402);
  EXPECT_EQ(over.json()["error"], "Storage limit reached.");
  json me = dev->api("/api/device/me", json::object(), token).json();
  EXPECT_EQ(me["storage_used_bytes"], 60);
  EXPECT_EQ(me["storage_limit_bytes"], 100);
}

TEST_F(Storage, TakesManyLargeBodiesAtOnce) {
  constexpr int kParallel = 12;
  constexpr size_t kSize = 2 << 20;
  std::vector<std::string> urls;
  // All links are fetched before any thread starts, so only the PUTs overlap.
  for (int i = 0; i < kParallel; ++i)
    urls.push_back(link(key("big" + std::to_string(i)), "image/jpeg", kSize));
  // Sized in advance so that each thread writes its own element and the vector never grows; no
  // lock is needed.
  std::vector<int> status(kParallel);
  std::vector<std::thread> threads;
  for (int i = 0; i < kParallel; ++i)
    threads.emplace_back([&, i] {
      status[i] =
          dev->put(urls[i], std::string(kSize, static_cast<char>('a' + i)), "image/jpeg").status;
    });
  // The joins must come before the results are read, and a thread still joinable when destroyed
  // would end the program.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kParallel; ++i) {
    EXPECT_EQ(status[i], 200) << i;
    EXPECT_EQ(fs::file_size(fs::path(dev->dataDir()) / "objects" / key("big" + std::to_string(i))),
              kSize);
  }
  // Earlier tests send PUTs to the same service, so this count relies on the reset in SetUp. The
  // star groups the links under one name.
  EXPECT_EQ(dev->calls("PUT /storage/*"), kParallel);
}

}  // namespace
