// The browser host over real loopback HTTP: the secret, the checks, the bridge and the events.
#include <gtest/gtest.h>

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "shell/browser/browser_shell.h"
#include "tests/support/devservice_harness.h"
#include "tests/support/env.h"
#include "tests/support/port_share.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace bv {
namespace {

const Asset kPage[] = {{"index.html", "<p>page</p>"}, {"fonts/a.woff2", "font"}};

// Runs a real shell on a loopback port with its own thread and talks to it over HTTP. A test calls
// start() first; that fills in the address, secret and client that the other helpers use.
class BrowserShellTest : public ::testing::Test {
 protected:
  // Takes the options by value so that a test can start twice from the same set. The assets, the
  // site address and the drop handler are always replaced; the call handler only when the test
  // gave none.
  void start(BrowserOptions o = {}) {
    o.assets = kPage;
    o.siteBase = "https://brimvale.example";
    if (!o.handlers.call)
      o.handlers.call = [this](const std::string& name,
                               const nlohmann::json& args) -> Result<nlohmann::json> {
        // Name and arguments are joined as sent, so Pause with ["job-1"] is recorded as
        // Pause["job-1"].
        calls.push_back(name + args.dump());
        if (name == "Fail") return Error("it failed");
        // Calls back into the shell from the thread that is answering the call, which is what ties
        // the clipboard text to that answer.
        if (name == "Copy") return nlohmann::json(shell->setClipboard("https://x.example/a b"));
        return nlohmann::json("ok");
      };
    o.handlers.dropped = [this](std::vector<std::string> p) { drops.push_back(p); };
    shell = std::make_unique<BrowserShell>(std::move(o));
    // A failed ASSERT here leaves start() but not the test. TearDown allows for it by joining the
    // thread only if it was started.
    ASSERT_FALSE(shell->listen());
    addr = shell->address();
    port = std::stoi(addr.substr(addr.rfind(':') + 1));
    secret = addr.substr(addr.find("key=") + 4);
    runner = std::thread([this] { (void)shell->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
  }
  // Quits first, since the join waits for run() to return. Tests that start a second shell call
  // this themselves: assigning to a thread that has not been joined would end the process.
  void TearDown() override {
    if (shell) shell->quit();
    if (runner.joinable()) runner.join();
  }
  httplib::Headers cookie(httplib::Headers more = {}) {
    more.emplace("Cookie", "brimvale_session=" + secret);
    return more;
  }
  // A request without any answer gives 0, which matches no expected status and so fails the
  // comparison instead of reading an empty result.
  int status(const httplib::Result& r) { return r ? r->status : 0; }

  std::unique_ptr<BrowserShell> shell;
  std::thread runner;
  std::unique_ptr<httplib::Client> client;
  std::string addr, secret;
  int port = 0;
  std::vector<std::string> calls;
  std::vector<std::vector<std::string>> drops;
};

// A client on a raw socket: connects, sends what it is given, and holds on.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without a limit, a send to a peer that has stopped reading would block for ever. After five
    // seconds it fails and send() returns what went out.
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  // How many bytes went out before the peer stopped taking them.
  size_t send(std::string_view bytes) {
    size_t sent = 0;
    while (connected_ && sent < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
      // end the whole test program. One call may take only part of the bytes, hence the loop.
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    return sent;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST_F(BrowserShellTest, AddressIsLoopbackWithALongSecret) {
  start();
  // rfind from position 0 can match only at the start, so a result of 0 means "begins with". The
  // other tests here use the same form.
  EXPECT_EQ(addr.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(secret.size(), 64u);
}

TEST_F(BrowserShellTest, SecretBecomesACookieThenACleanAddress) {
  start();
  auto r = client->Get(("/?key=" + secret).c_str());
  // The redirect to "/" takes the secret out of the address bar once the cookie holds it.
  ASSERT_EQ(status(r), 303);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  std::string set = r->get_header_value("Set-Cookie");
  EXPECT_NE(set.find("brimvale_session=" + secret), std::string::npos);
  EXPECT_NE(set.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);
  // The client keeps no cookies of its own, so the test sends the cookie by hand.
  auto page = client->Get("/", cookie());
  ASSERT_EQ(status(page), 200);
  EXPECT_EQ(page->body, "<p>page</p>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The scripts are announced with the page, so they load side by side.
  EXPECT_EQ(page->get_header_value("Link"), "</runtime.js>; rel=modulepreload");
}

TEST_F(BrowserShellTest, RefusesWithoutTheSecretOrFromAnotherSite) {
  start();
  std::string own = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
  };
  // As long as the real secret, so that the content and not the length has to decide.
  std::string wrong(secret.size(), '0');
  // The rows with cookie() carry the right secret and differ only in Host or Origin, so each shows
  // that the cookie alone is not enough. The key counts only on "/", and even there not under a
  // foreign Host.
  const Case cases[] = {
      {"no cookie", "/index.html", {}},
      {"no cookie, runtime", "/runtime.js", {}},
      {"no cookie, events", "/events", {}},
      {"wrong cookie", "/index.html", {{"Cookie", "brimvale_session=" + wrong}}},
      {"wrong key", "/?key=" + wrong, {}},
      {"key elsewhere", "/index.html?key=" + secret, {}},
      {"foreign Host", "/index.html", cookie({{"Host", "evil.example:" + std::to_string(port)}})},
      {"localhost Host", "/index.html", cookie({{"Host", "localhost:" + std::to_string(port)}})},
      {"foreign Origin", "/index.html", cookie({{"Origin", "http://evil.example"}})},
      {"other port Origin", "/index.html", cookie({{"Origin", "http://127.0.0.1:1"}})},
      {"foreign Host with key", "/?key=" + secret, {{"Host", "evil.example"}}},
  };
  for (const auto& c : cases) {
    auto r = client->Get(c.path.c_str(), c.headers);
    EXPECT_EQ(status(r), 403) << c.what;
  }
  auto post = client->Post("/bridge/GetView", "[]", "application/json");
  EXPECT_EQ(status(post), 403);
  // The refused POST must not have reached the handler; a 403 alone would not show that.
  EXPECT_TRUE(calls.empty());
  // The counterpart to the rows above: with the page's own Origin and the cookie, the same path is
  // served.
  auto ok = client->Get("/index.html", cookie({{"Origin", "http://" + own}}));
  EXPECT_EQ(status(ok), 200);
}

TEST_F(BrowserShellTest, BridgeCallsResultsAndErrors) {
  start();
  auto r = client->Post("/bridge/Pause", cookie(), R"(["job-1"])", "application/json");
  ASSERT_EQ(status(r), 200);
  EXPECT_EQ(r->body, R"("ok")");
  auto bad = client->Post("/bridge/Fail", cookie(), "[]", "application/json");
  ASSERT_EQ(status(bad), 400);
  EXPECT_EQ(bad->body, R"({"error":"it failed"})");
  auto notArray = client->Post("/bridge/Pause", cookie(), R"({"a":1})", "application/json");
  EXPECT_EQ(status(notArray), 400);
  // The object body was refused before the handler ran, so only the first two calls are recorded.
  EXPECT_EQ(calls, (std::vector<std::string>{R"(Pause["job-1"])", "Fail[]"}));
  // The clipboard is the page's: the text travels with the answer.
  auto copy = client->Post("/bridge/Copy", cookie(), "[]", "application/json");
  ASSERT_EQ(status(copy), 200);
  EXPECT_EQ(copy->body, "true");
  // Sent percent-escaped; cpp-httplib's client hands header values back decoded.
  EXPECT_EQ(copy->get_header_value("X-Brimvale-Clipboard"), "https://x.example/a b");
  // This thread is answering no call and no tab is connected, so there is nowhere for the text to
  // go.
  EXPECT_FALSE(shell->setClipboard("outside a call"));
}

TEST_F(BrowserShellTest, RuntimeCarriesTheSiteAddress) {
  start();
  auto r = client->Get("/runtime.js", cookie());
  ASSERT_EQ(status(r), 200);
  EXPECT_EQ(r->body.rfind("const siteBase = \"https://brimvale.example\";\n", 0), 0u);
  EXPECT_NE(r->body.find("globalThis.bridge"), std::string::npos);
}

TEST_F(BrowserShellTest, EventsReachTheTab) {
  start();
  shell->setTrayTooltip("Brimvale Uploader · paused");
  std::string got;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", port);
    // Returning false ends the request, so this thread finishes once the view event has arrived.
    c.Get("/events", cookie(), [&](const char* data, size_t n) {
      got.append(data, n);
      return !done && got.find("event: view") == std::string::npos;
    });
  });
  // Clipboard text goes to a connected tab, so the stream has to be up before the worker starts.
  ASSERT_TRUE(bvtest::waitFor([&] { return shell->connectedTabs() == 1; }));
  // Clipboard text from a thread that answers no call goes to the tab, which does the copy.
  std::thread worker([&] { EXPECT_TRUE(shell->setClipboard("https://x.example/a b")); });
  // Joined before the view is sent. The reader stops at the view, so a clipboard event that came
  // later could be missed.
  worker.join();
  shell->emitEvent("view", nlohmann::json::object({{"signed_in", true}}));
  reader.join();
  EXPECT_NE(got.find("event: title\ndata: \"Brimvale Uploader · paused\"\n\n"), std::string::npos)
      << "a new tab hears the tray's state first";
  EXPECT_NE(got.find("event: clipboard\ndata: \"https://x.example/a b\"\n\n"), std::string::npos);
  EXPECT_NE(got.find("event: view\ndata: {\"signed_in\":true}\n\n"), std::string::npos);
}

TEST_F(BrowserShellTest, ATabThatConnectsHearsTheLastViewAtOnce) {
  start();
  // Sent while no tab is connected; the shell has to keep it for the tab that comes next.
  shell->emitEvent("view", nlohmann::json::object({{"seq", 7}}));
  std::string got;
  httplib::Client c("127.0.0.1", port);
  c.Get("/events", cookie(), [&](const char* data, size_t n) {
    got.append(data, n);
    return got.find("event: view") == std::string::npos;
  });
  // In an event stream, retry sets how many milliseconds the browser waits before it connects
  // again, here one second.
  EXPECT_EQ(got.rfind("retry: 1000\n\n", 0), 0u) << "a dropped stream is tried again soon";
  EXPECT_NE(got.find("event: view\ndata: {\"seq\":7}\n\n"), std::string::npos);
}

TEST_F(BrowserShellTest, AClosedTabNoLongerCounts) {
  BrowserOptions o;
  o.testHooks = true;  // what the desktop would open is recorded
  start(std::move(o));
  {
    RawClient tab(port);
    tab.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
             "\r\nCookie: brimvale_session=" + secret + "\r\n\r\n");
    ASSERT_TRUE(bvtest::waitFor([&] { return shell->connectedTabs() == 1; }));
  }  // the tab closes
  // Called straight after the socket closes, with no wait for the count to fall, so the shell
  // itself has to find out that the tab is gone.
  shell->showWindow();
  auto st = client->Get("/_test/state", cookie());
  ASSERT_EQ(status(st), 200);
  // With the test hooks on, addresses are recorded instead of opened. Finding the shell's own
  // address there shows that it did not rely on the closed tab.
  EXPECT_NE(st->body.find(addr), std::string::npos) << "a new tab is opened: " << st->body;
}

TEST_F(BrowserShellTest, TheNextRunTakesThePortAndSecretAgain) {
  bvtest::TempDir dir;
  BrowserOptions o;
  o.sessionFile = dir.sub("session").string();
  start(o);
  std::string first = addr;
  // The session file lets a later run take up the same secret, so only its owner may read or write
  // it.
  EXPECT_EQ(std::filesystem::status(o.sessionFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The first shell has to be gone before the second can take the same port.
  TearDown();
  start(o);
  // The address holds both port and secret, so one comparison covers the two.
  EXPECT_EQ(addr, first) << "an open tab finds the program again";
  EXPECT_EQ(status(client->Get("/", cookie())), 200);
}

TEST_F(BrowserShellTest, FolderPromptWithoutATabIsACancel) {
  start();
  EXPECT_EQ(shell->chooseFolder("Choose the wedding folder"), std::nullopt);
}

TEST_F(BrowserShellTest, PageFromTheSourceFolderAndNoWayOut) {
  bvtest::TempDir dir;
  std::ofstream(dir.sub("site/index.html")) << "from disk";
  // Lies one level above the served folder, where the ".." paths below would lead, plain or
  // percent-escaped.
  std::ofstream(dir.sub("secret.txt")) << "outside";
  BrowserOptions o;
  o.frontendDir = (dir.path() / "site").string();
  start(std::move(o));
  auto r = client->Get("/", cookie());
  ASSERT_EQ(status(r), 200);
  EXPECT_EQ(r->body, "from disk");
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/a//b", "/nope.html"})
    EXPECT_EQ(status(client->Get(path, cookie())), 404) << path;
}

TEST_F(BrowserShellTest, TestHooksOnlyWhenAsked) {
  start();
  EXPECT_EQ(
      status(client->Post("/_test/drop", cookie(), R"({"paths":["/a"]})", "application/json")),
      404);
  TearDown();
  BrowserOptions o;
  o.testHooks = true;
  start(std::move(o));
  // The option does not lift the cookie check.
  EXPECT_EQ(status(client->Post("/_test/drop", R"({"paths":["/a"]})", "application/json")), 403);
  EXPECT_EQ(
      status(client->Post("/_test/drop", cookie(), R"({"paths":["/a","/b"]})", "application/json")),
      200);
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0], (std::vector<std::string>{"/a", "/b"}));
  // Returns no error because the address is only recorded; the state below has to show it.
  EXPECT_FALSE(shell->openURL("https://brimvale.example/studio.html#profile"));
  auto st = client->Get("/_test/state", cookie());
  ASSERT_EQ(status(st), 200);
  EXPECT_NE(st->body.find("studio.html#profile"), std::string::npos);
}

// A file that is missing reads as an empty string, so checks on the content then fail by
// themselves.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(BrowserShellTest, TheBrowserGetsAPrivatePageNotTheSecret) {
  namespace fs = std::filesystem;
  bvtest::TempDir dir;
  fs::create_directories(dir.sub("run"));
  fs::permissions(dir.sub("run"), fs::perms::owner_all);
  fs::path log = dir.sub("args");
  {
    std::ofstream s(dir.sub("bin/xdg-open"));
    // Stands in for the desktop's opener and appends its arguments to the log, one to a line.
    // Streaming a path puts it in quotes, which the script needs if the path has spaces.
    s << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << log << "\n";
  }
  fs::permissions(dir.sub("bin/xdg-open"), fs::perms::owner_all);
  // Copied into strings before the environment is changed, since that can make the pointers from
  // getenv invalid.
  std::string path = std::getenv("PATH"), runtime = std::getenv("XDG_RUNTIME_DIR") ?: "";
  // The folder comes first in PATH, so the script is found before any real xdg-open.
  bvtest::setEnv("PATH", dir.sub("bin").string() + ":" + path);
  bvtest::setEnv("XDG_RUNTIME_DIR", dir.sub("run").string());
  start();
  shell->showWindow();  // no tab yet: the desktop's browser opens one
  // Restored before the first ASSERT below, so a failure cannot leave the changed environment to
  // later tests.
  bvtest::setEnv("PATH", path);
  runtime.empty() ? bvtest::unsetEnv("XDG_RUNTIME_DIR")
                  : bvtest::setEnv("XDG_RUNTIME_DIR", runtime);

  std::string arg = slurp(log);
  EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
  ASSERT_EQ(arg.rfind("file://" + dir.sub("run").string() + "/", 0), 0u) << arg;
  fs::path page = arg.substr(7, arg.size() - 8);
  // The secret travels inside the private page, which sends the browser on to the full address.
  // The command line, which other users may be able to see, holds only the page's path.
  EXPECT_NE(slurp(page).find("url=" + addr + "\""), std::string::npos);
  EXPECT_EQ(fs::status(page).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Once the browser brought the secret, the page goes.
  EXPECT_EQ(status(client->Get(("/?key=" + secret).c_str())), 303);
  EXPECT_FALSE(fs::exists(page));
  // Without an opener the shell says so.
  bvtest::setEnv("PATH", dir.sub("none").string());
  EXPECT_TRUE(shell->openURL("https://brimvale.example/studio.html"));
  bvtest::setEnv("PATH", path);
}

// The second number in statm counts resident pages. At 4096 bytes a page, 2560 of them make 10
// MiB.
size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(::sysconf(_SC_PAGESIZE));
}

TEST_F(BrowserShellTest, LargeBodyWithoutTheCookieIsRefusedUnread) {
  start();
  constexpr size_t kBody = 100u << 20;
  std::string chunk(1 << 20, 'a');  // no line end anywhere
  // Measured after the chunk has been filled, so its 1 MiB does not count as growth.
  size_t before = residentBytes();
  RawClient post(port);
  std::string head =
      "POST /bridge/GetView HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
  size_t sent = post.send(head);
  // Goes on only while every byte so far was taken: before round i, that is the head plus i chunks
  // of 1 MiB. The first short send ends the loop.
  for (size_t i = 0; i < kBody / chunk.size() && sent == head.size() + i * chunk.size(); ++i)
    sent += post.send(chunk);
  EXPECT_LT(sent, head.size() + kBody) << "the whole body was taken";
  // Holding the body in memory would add up to 100 MiB, so a limit of 10 MiB tells that apart from
  // ordinary growth.
  EXPECT_LT(residentBytes() - std::min(before, residentBytes()), size_t(10) << 20);
  EXPECT_TRUE(calls.empty());
}

TEST_F(BrowserShellTest, BridgeBodyLimitAndAPortOfItsOwn) {
  start();
  EXPECT_FALSE(bvtest::canShareLoopbackPort(port));
  // 65532 letters plus the four characters of the brackets and quotes make exactly 65536 bytes,
  // the largest body that is accepted.
  std::string args = "[\"" + std::string(64 * 1024 - 4, 'a') + "\"]";
  EXPECT_EQ(status(client->Post("/bridge/Pause", cookie(), args, "application/json")), 200);
  // One byte more is refused on the head alone.
  std::string head = "POST /bridge/Pause HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nCookie: brimvale_session=" + secret +
                     "\r\nContent-Length: " + std::to_string(args.size() + 1) + "\r\n\r\n";
  // The head announces 65537 bytes and no body follows, so the answer can rest on Content-Length
  // alone.
  EXPECT_EQ(bvtest::rawExchange(port, head, false).rfind("HTTP/1.1 413", 0), 0u);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(BrowserShellTest, SlowClientsAndManyTabsLeaveTheBridgeAnswering) {
  start();
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 30; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    // The head stops in the middle of a line, so the server is left waiting for the rest on all 30
    // connections. The vector keeps them open until the test ends.
    slow.back()->send("POST /bridge/GetView HTTP/1.1\r\nHost: 127.0.0.1");
  }
  std::string events = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nCookie: brimvale_session=" + secret + "\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> tabs;
  for (int i = 0; i < 20; ++i) {
    tabs.push_back(std::make_unique<RawClient>(port));
    tabs.back()->send(events);
  }
  ASSERT_TRUE(bvtest::waitFor([&] { return shell->connectedTabs() > 0; }));
  httplib::Client quick("127.0.0.1", port);
  // The short limits turn a blocked bridge into a status of 0, and so into a failed check, instead
  // of a test that hangs.
  quick.set_connection_timeout(2);
  quick.set_read_timeout(2);
  EXPECT_EQ(status(quick.Post("/bridge/GetView", cookie(), "[]", "application/json")), 200);
  // Twenty streams were asked for, yet no more than eight may be held at a time.
  EXPECT_LE(shell->connectedTabs(), 8u) << "the oldest streams are closed";
}

}  // namespace
}  // namespace bv
