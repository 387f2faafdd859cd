// The browser sign-in against the stand-in's real connect page: the test plays the browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <regex>

#include <httplib.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "platform/sha256.h"
#include "service/signin.h"

#ifdef BRIMVALE_HAVE_DEVSERVICE_HARNESS
#include "tests/support/devservice_harness.h"
#ifndef _WIN32
#include "tests/support/port_share.h"
#endif
#endif

namespace bv {
namespace {

using namespace std::chrono_literals;

// These tests check the helpers behind the browser sign-in, then run whole sign-ins against a
// local DevService. In the flow tests, Connect usually runs on its own thread and hands its
// address to an opener, which stores it for the test. The test then fetches the connect page,
// posts a decision, and follows the redirect to Connect's loopback listener. Both the page shown
// there and the value Connect returns are checked. start() has to come before decide(),
// callbackBase() and result(), since each of them uses the address or the future that start()
// sets.
std::string sha256Hex(const std::string& s) {
  auto d = sha256(s);
  return lowerHex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

TEST(SignInValues, FreshAndWellFormedEveryFlow) {
  std::vector<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    Result<FlowSecrets> s = newFlowSecrets();
    ASSERT_TRUE(s.ok()) << s.err.text();
    // The state is exactly 24 characters of the base64url alphabet, so it fits in a query without
    // escaping.
    EXPECT_TRUE(std::regex_match(s.value.state, std::regex("[A-Za-z0-9_-]{24}"))) << s.value.state;
    EXPECT_TRUE(std::regex_match(s.value.verifier, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(s.value.challenge, sha256Hex(s.value.verifier));  // of the text, not the raw bytes
    seen.push_back(s.value.state);
    seen.push_back(s.value.verifier);
  }
  // Sorting puts equal strings side by side, so adjacent_find reports a repeat among the 100
  // collected values, whether from two flows or between a state and a verifier.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST(SignInValues, Base64URLAndHex) {
  EXPECT_EQ(base64URL(""), "");
  // One byte gives two characters and no trailing "=" signs, because the padding is left off.
  EXPECT_EQ(base64URL("f"), "Zg");
  EXPECT_EQ(base64URL("foobar"), "Zm9vYmFy");
  // The 24 bits fb ff bf split into the six-bit values 62, 63, 62, 63, which are the two
  // characters where this alphabet differs from plain base64.
  EXPECT_EQ(base64URL("\xfb\xff\xbf"), "-_-_");
  // The length is given because the text starts with a zero byte; without it the view would end
  // there and be empty.
  EXPECT_EQ(lowerHex(std::string_view("\x00\xab\xff", 3)), "00abff");
}

TEST(SignInValues, ConnectAddressEscapesTheDeviceName) {
  struct Case {
    std::string device, sent;
  } cases[] = {
      {"Studio PC", "Studio+PC"},
      {"Anna & Ben", "Anna+%26+Ben"},
      {"a=b+c/d?e#f", "a%3Db%2Bc%2Fd%3Fe%23f"},
      {"Café-1_2.3~", "Caf%C3%A9-1_2.3~"},
      {"100%", "100%25"},
  };
  // The second and third values turn up as challenge and state in the expected address. The first,
  // the verifier, must not appear there.
  FlowSecrets s{"v", std::string(64, 'a'), "AbC-_9"};
  for (const Case& c : cases) {
    // This is form encoding: a space becomes "+", so a real plus has to become "%2B". The é is
    // escaped as its two UTF-8 bytes, C3 and A9, while "-", "_", "." and "~" pass unchanged.
    EXPECT_EQ(connectAddress("https://site.example", 5000, s, c.device),
              "https://site.example/connect.html?port=5000&state=AbC-_9&challenge=" +
                  std::string(64, 'a') + "&device=" + c.sent)
        << c.device;
  }
}

// The unequal pairs differ in the last character, in the first, and in length alone, so neither a
// matching prefix nor a matching tail is enough.
TEST(SignInValues, SameSecretComparesWholeTexts) {
  EXPECT_TRUE(sameSecret("abc", "abc"));
  EXPECT_TRUE(sameSecret("", ""));
  EXPECT_FALSE(sameSecret("abc", "abd"));
  EXPECT_FALSE(sameSecret("abc", "xbc"));
  EXPECT_FALSE(sameSecret("abc", "abcd"));
  EXPECT_FALSE(sameSecret("", "a"));
}

TEST(SignInValues, FailureTexts) {
  EXPECT_EQ(signInFailureText(Error()), "");
  EXPECT_EQ(signInFailureText(Error("cancelled")), "Sign in was cancelled.");
  // The no-internet error is still recognised inside a wrapper, unlike "cancelled", which gets its
  // own text only when it stands alone, as the last entry of the list below shows.
  EXPECT_EQ(signInFailureText(wrap(errNoInternet, "claim")),
            "No internet connection. Try again when you are online.");
  for (const Error& e : {Error("sign in timed out"), Error("no token"), Error::api(400, "x"),
                         wrap(Error("cancelled"), "outer")})
    EXPECT_EQ(signInFailureText(e), "Could not sign in. Please try again.") << e.text();
}

TEST(SignInPage, PlainDocumentWithEscapedText) {
  std::string html = pageHTML("A <b> & \"c\"", "x < y");
  // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
  // test.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(html.find("content=\"width=device-width, initial-scale=1\""), std::string::npos);
  EXPECT_NE(html.find("<title>A &lt;b&gt; &amp; &quot;c&quot;</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>A &lt;b&gt; &amp; &quot;c&quot;</h1>\n<p>x &lt; y</p>"),
            std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

#ifdef BRIMVALE_HAVE_DEVSERVICE_HARNESS

using bvtest::DevService;

// One request as a browser makes it: the address as given, no re-encoding, no redirects.
struct Answer {
  // Stays 0 when no HTTP answer came, which is how the tests recognise a closed listener.
  int status = 0;
  std::string body, location, contentType, cacheControl, referrerPolicy;
};

// Splits the address into host, port and path with query. An address without an explicit port or a
// path gives an empty Answer, as does a failed connection.
Answer fetch(const std::string& url, const std::string& method = "GET",
             const std::string& form = "") {
  std::smatch m;
  if (!std::regex_match(url, m, std::regex(R"(http://([^/:]+):(\d+)(/.*))"))) return {};
  httplib::Client cli(m[1].str(), std::stoi(m[2].str()));
  // The addresses are already escaped; encoding them again would change the values under test.
  cli.set_url_encode(false);
  httplib::Result r = method == "POST"
                          ? cli.Post(m[3].str(), form, "application/x-www-form-urlencoded")
                          : cli.Get(m[3].str());
  if (!r) return {};
  return {r->status,
          r->body,
          r->get_header_value("Location"),
          r->get_header_value("Content-Type"),
          r->get_header_value("Cache-Control"),
          r->get_header_value("Referrer-Policy")};
}

// Takes the heading up to the next "<" and leaves entities escaped; a body without a heading gives
// an empty string.
std::string pageTitle(const Answer& a) {
  std::smatch m;
  return std::regex_search(a.body, m, std::regex("<h1>([^<]*)</h1>")) ? m[1].str() : "";
}

// Needs "?" or "&" before the name, so a longer parameter that merely ends in "port" does not
// match. Returns 0 when there is none.
int portOf(const std::string& url) {
  std::smatch m;
  return std::regex_search(url, m, std::regex("[?&]port=(\\d+)")) ? std::stoi(m[1].str()) : 0;
}

// Blocks the 300 ms pause after a result until the test opens the gate.
class GatedClock : public Clock {
 public:
  // Every duration other than 300 ms is waited for a hundredth of its length, so 600 s becomes 6
  // s, and the context can end it. The 300 ms pause ignores the context and ends only through
  // open().
  Error sleep(const Context& ctx, std::chrono::nanoseconds d) const override {
    if (d != 300ms) return ctx.waitFor(d / 100);
    std::unique_lock lk(mu_);
    paused_ = true;
    // Wakes waitPaused(), which shares this condition variable with the sleeper; each side checks
    // its own flag.
    cv_.notify_all();
    cv_.wait(lk, [&] { return open_; });
    return {};
  }
  void waitPaused() {
    std::unique_lock lk(mu_);
    // Returns after 10 s even if the pause never began, so a broken flow cannot hang the test
    // here.
    cv_.wait_for(lk, 10s, [&] { return paused_; });
  }
  void open() {
    std::lock_guard lk(mu_);
    // The gate stays open, so a pause that begins after this call passes straight through.
    open_ = true;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable bool paused_ = false, open_ = false;
};

// The suite shares one DevService, and SetUp resets it before each test, so devices and scripted
// failures do not carry over. A test may change opts between SetUp and start().
class ConnectFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dev = std::make_unique<DevService>(); }
  static void TearDownTestSuite() { dev.reset(); }
  void SetUp() override {
    ASSERT_TRUE(dev->ok()) << dev->startError();
    ASSERT_TRUE(dev->reset());
    opts.siteBase = opts.apiBase = dev->baseURL();
    opts.device = "Studio PC";
    opts.clock = &fast;
  }

  // Starts Connect on its own thread; the opener hands the address to the test.
  void start(const Context& ctx = Context::background()) {
    // The context is copied into the task, so the default argument's temporary may go away while
    // Connect still runs.
    flow = std::async(std::launch::async, [this, ctx] {
      return Connect(
          ctx,
          [this](const std::string& url) {
            std::lock_guard lk(mu);
            // The opener runs inside Connect while the test waits in start(), so the address is
            // handed over under the mutex.
            opened = url;
            cv.notify_all();
            return Error();
          },
          opts);
    });
    std::unique_lock lk(mu);
    // The wait ends on any non-empty address, so a test that starts a second flow must clear
    // opened first or it would go on with the old one.
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return !opened.empty(); }));
  }

  // Opens the connect page and presses a button; returns where the site sends the browser.
  std::string decide(const std::string& decision) {
    Answer page = fetch(opened);
    EXPECT_EQ(page.status, 200) << page.body;
    std::smatch m;
    // The page carries an id for this request in a form field, and the decision is accepted only
    // together with it, so it is read from the page as a browser would submit it.
    if (!std::regex_search(page.body, m, std::regex(R"re(name="request" value="([0-9a-f]+)")re")))
      return "";
    Answer sent = fetch(dev->baseURL() + "/connect.html", "POST",
                        "request=" + m[1].str() + "&decision=" + decision);
    // The redirect is not followed here; the caller gets its target and decides when, and in what
    // altered form, to fetch it.
    EXPECT_EQ(sent.status, 303);
    return sent.location;
  }

  // Collects the outcome of one start(). The future is empty after get(), so call this once per
  // flow.
  Result<Claimed> result() {
    EXPECT_EQ(flow.wait_for(20s), std::future_status::ready);
    return flow.get();
  }

  // Rebuilds the callback address from the port in the opened address, so it works only after
  // start().
  std::string callbackBase() {
    return "http://127.0.0.1:" + std::to_string(portOf(opened)) + "/callback";
  }

  static std::unique_ptr<DevService> dev;
  FastClock fast{10};  // the 600 s wait outlasts a slow machine's test; the pause is short
  ConnectOptions opts;
  std::mutex mu;
  std::condition_variable cv;
  std::string opened;
  // Declared last so that it is destroyed first: a future from std::async waits for its task, and
  // the task uses the members above.
  std::future<Result<Claimed>> flow;
};
std::unique_ptr<DevService> ConnectFlow::dev;

TEST_F(ConnectFlow, AllowOnTheConnectPageGivesAWorkingToken) {
  opts.device = "Anna & Ben's PC";
  start();
  EXPECT_TRUE(std::regex_match(
      opened,
      std::regex(
          dev->baseURL() +
          R"(/connect\.html\?port=\d+&state=[A-Za-z0-9_-]{24}&challenge=[0-9a-f]{64}&device=Anna\+%26\+Ben%27s\+PC)")))
      << opened;
  std::string back = decide("allow");
  // The site must send the browser back to the exact host, port and path of the listener.
  ASSERT_EQ(back.rfind(callbackBase() + "?", 0), 0u) << back;
  Answer page = fetch(back);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(pageTitle(page), "Connected");
  EXPECT_NE(page.body.find("<p>Brimvale Uploader is ready. You can close this tab.</p>"),
            std::string::npos);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(page.cacheControl, "no-store");
  EXPECT_EQ(page.referrerPolicy, "no-referrer");

  Result<Claimed> r = result();
  ASSERT_TRUE(r.ok()) << r.err.text();
  EXPECT_EQ(r.value.StudioName, "Demo Studio");
  // Using the token against the service proves that it is live, not merely non-empty.
  EXPECT_EQ(dev->api("/api/device/me", nlohmann::json::object(), r.value.Token).status, 200);
  // The name reached the site whole: the ampersand did not split the query.
  nlohmann::json devices = dev->state()["devices"];
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["device"], "Anna & Ben's PC");
  // The listener is gone once Connect returned.
  EXPECT_EQ(fetch(back).status, 0);
}

TEST_F(ConnectFlow, WrongStateGets400AndTheFlowGoesOn) {
  start();
  std::string back = decide("allow");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(back, m, std::regex("state=([^&]+)&code=([0-9a-f]+)")));
  std::string state = m[1].str(), code = m[2].str();
  // Changes one character to another valid one, so length and alphabet stay right and only the
  // comparison can reject it.
  std::string other = state;
  other[5] = other[5] == 'A' ? 'B' : 'A';
  // Covers a wrong, missing, empty, lengthened and shortened state, and a query with nothing in
  // it. In the pair of states the wrong one comes first, and the right one behind it must not
  // rescue the request.
  for (const std::string& query :
       {"?state=" + other + "&code=" + code, "?code=" + code, "?state=&code=" + code,
        "?state=" + state + "x&code=" + code, "?state=" + state.substr(1) + "&code=" + code,
        "?state=" + other + "&state=" + state + "&code=" + code, std::string()}) {
    Answer a = fetch(callbackBase() + query);
    EXPECT_EQ(a.status, 400) << query;
    EXPECT_EQ(a.body, "Invalid request");
  }
  EXPECT_EQ(flow.wait_for(50ms), std::future_status::timeout);  // still waiting
  // The genuine address still works, so the refused requests neither spent the code nor ended the
  // flow.
  EXPECT_EQ(pageTitle(fetch(back)), "Connected");
  EXPECT_TRUE(result().ok());
}

TEST_F(ConnectFlow, DeclineEndsAsCancelledEvenWithACode) {
  start();
  std::string back = decide("deny");
  EXPECT_NE(back.find("error=access_denied"), std::string::npos);
  // Adds a code and a foreign state to the site's own address; the decline must still decide the
  // outcome.
  Answer page = fetch(back + "&code=abc&state=other");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(pageTitle(page), "Sign in cancelled");
  EXPECT_NE(page.body.find("<p>You can close this tab.</p>"), std::string::npos);
  Result<Claimed> r = result();
  EXPECT_EQ(r.err.text(), "cancelled");
  EXPECT_EQ(signInFailureText(r.err), "Sign in was cancelled.");
  EXPECT_TRUE(r.value.Token.empty());
}

TEST_F(ConnectFlow, ClaimWithoutTokenOrRefusedCouldNotConnect) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& back)> prepare;
    std::string err;
  } cases[] = {
      {"empty token",
       [](const std::string& back) {
         // Scripts a single claim answer that succeeds with status 200 but carries an empty token.
         dev->failNext("/api/device/claim", 1, 200, R"({"token":"","studio_name":"Demo Studio"})");
         return back;
       },
       "no token"},
      {"wrong code",
       [](const std::string& back) {
         // Keeps the right state, so the callback is accepted and the failure comes from the claim
         // itself.
         return std::regex_replace(back, std::regex("code=[0-9a-f]+"), "code=00ff");
       },
       "This sign-in code is not valid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    start();
    std::string back = c.prepare(decide("allow"));
    Answer page = fetch(back);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(pageTitle(page), "Could not connect");
    EXPECT_NE(page.body.find("<p>Go back to Brimvale Uploader and press Sign in again.</p>"),
              std::string::npos);
    Result<Claimed> r = result();
    EXPECT_EQ(r.err.text(), c.err);
    EXPECT_EQ(signInFailureText(r.err), "Could not sign in. Please try again.");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(back, m, std::regex("state=([^&]+)&code=([0-9a-f]+)")));
    // The sign-in code must not leak into the error text, which may be shown or logged.
    EXPECT_EQ(r.err.text().find(m[2].str()), std::string::npos);
  }
}

TEST_F(ConnectFlow, GivesUpAfter600SecondsOfTheClock) {
  FastClock quick;
  opts.clock = &quick;
  start();
  Result<Claimed> r = result();
  EXPECT_EQ(r.err.text(), "sign in timed out");
  std::vector<std::chrono::nanoseconds> asked = quick.asked();
  // Looks for the request of exactly 600 s among the recorded durations, since the flow may ask
  // the clock for others too.
  EXPECT_NE(std::find(asked.begin(), asked.end(), std::chrono::nanoseconds(600s)), asked.end());
  EXPECT_EQ(fetch(callbackBase()).status, 0);  // listener closed
}

TEST_F(ConnectFlow, EndsWithTheCallersContext) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  // With the real clock the timeout is far beyond the 20 s that result() allows, so only the
  // cancel can end the flow in time.
  opts.clock = nullptr;  // the real 600 s
  start(ctx);
  cancel();
  EXPECT_TRUE(is(result().err, errCanceled));
}

TEST_F(ConnectFlow, OpenerFailureEndsTheFlow) {
  std::string url;
  // Called directly on the test's thread, since the opener's error makes Connect return without
  // any browser step.
  Result<Claimed> r = Connect(
      Context::background(),
      [&](const std::string& u) {
        url = u;
        return Error("no browser");
      },
      opts);
  EXPECT_EQ(r.err.text(), "no browser");
  EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(portOf(url)) + "/callback").status, 0);

  // A context that already ended opens nothing.
  auto [ended, cancel] = Context::withCancel(Context::background());
  cancel();
  url.clear();
  EXPECT_TRUE(is(Connect(
                     ended,
                     [&](const std::string& u) {
                       url = u;
                       return Error();
                     },
                     opts)
                     .err,
                 errCanceled));
  // Still empty, so the opener was never called.
  EXPECT_EQ(url, "");
}

TEST_F(ConnectFlow, ListenerRefusesForeignHostsAndOtherPaths) {
  start();
  std::string back = decide("allow");
  // Path and query are the genuine ones, so the 403 answers below depend on the Host header alone.
  std::string target = back.substr(back.find("/callback"));
  int port = portOf(opened);
  // The hosts are a foreign name, the same name with the right port, the right address with a
  // neighbouring port, and the right address without a port.
  for (const std::string& host :
       {std::string("evil.example"), "evil.example:" + std::to_string(port),
        "127.0.0.1:" + std::to_string(port + 1), std::string("127.0.0.1")}) {
    std::string answer = bvtest::rawExchange(
        port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
        false);
    EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << host << ": " << answer;
  }
  EXPECT_EQ(fetch(callbackBase() + "/more").status, 404);
  EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(port) + "/").status, 404);
  // Any method works on /callback, and localhost names the listener too.
  std::string answer = bvtest::rawExchange(
      port,
      "POST " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
      false);
  // This request succeeds with the same code, which shows that the refused ones did not use it up.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("<h1>Connected</h1>"), std::string::npos);
  EXPECT_TRUE(result().ok());
}

#ifndef _WIN32
TEST_F(ConnectFlow, NoSecondSocketOnTheListenersPort) {
  start();
  // If a second socket could bind this port, the browser's callback might reach it instead of the
  // listener.
  EXPECT_FALSE(bvtest::canShareLoopbackPort(portOf(opened)));
  EXPECT_EQ(pageTitle(fetch(decide("allow"))), "Connected");
  EXPECT_TRUE(result().ok());
}
#endif

TEST_F(ConnectFlow, StalledHeaderIsCutAtTheLimit) {
  opts.headerLimit = 200ms;
  start();
  int port = portOf(opened);
  auto stalled = std::async(std::launch::async, [port] {
    // The blank line that ends a header is missing, so the listener keeps waiting for more until
    // its limit runs out.
    return bvtest::rawExchange(port, "GET /callback HTTP/1.1\r\nHost: 127.0.0.1", false);
  });
  ASSERT_EQ(stalled.wait_for(10s), std::future_status::ready);  // closed by the listener
  EXPECT_EQ(stalled.get().find("200"), std::string::npos);
  EXPECT_EQ(pageTitle(fetch(decide("allow"))), "Connected");
  EXPECT_TRUE(result().ok());
}

// A client that connects and sends part of a request's header, then waits.
class StalledClient {
 public:
  StalledClient(int port, const std::string& bytes)
      : fd_(static_cast<int>(socket(AF_INET, SOCK_STREAM, 0))) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Sends only when the connection stands. The bytes go out once, and the socket then stays open
    // and quiet until the destructor closes it.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      (void)!::send(fd_, bytes.data(), static_cast<int>(bytes.size()), 0);
  }
#ifdef _WIN32
  ~StalledClient() { closesocket(static_cast<SOCKET>(fd_)); }
#else
  ~StalledClient() { close(fd_); }
#endif

 private:
  int fd_;
};

TEST_F(ConnectFlow, AStalledConnectionDoesNotHoldUpTheResult) {
  start();  // the real 10 s header limit
  StalledClient stalled(portOf(opened), "GET /callback HTTP/1.1\r\nHost: 127.0.0.1");
  EXPECT_EQ(pageTitle(fetch(decide("allow"))), "Connected");
  // Five seconds is half the header limit, so being ready by then shows that Connect did not wait
  // for the stalled connection.
  EXPECT_EQ(flow.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(result().ok());
}

TEST_F(ConnectFlow, FirstResultWinsLaterCallbacksGetAPage) {
  GatedClock gated;
  opts.clock = &gated;
  start();
  // Both redirects are fetched from the site before either reaches the listener, so each is ready
  // to use while the flow is paused.
  std::string declined = decide("deny");
  std::string allowed = decide("allow");  // the same flow's page again, approved this time
  EXPECT_EQ(pageTitle(fetch(declined)), "Sign in cancelled");
  // From here the decline is already the result and the listener is still up, which is the window
  // this test needs.
  gated.waitPaused();
  EXPECT_EQ(pageTitle(fetch(allowed)), "Connected");  // answered, never used
  // Without this Connect would stay in the pause and result() would never return.
  gated.open();
  EXPECT_EQ(result().err.text(), "cancelled");
}

#endif

TEST_F(ConnectFlow, ConnectedOnlyOnceStoredAndATokenNotKeptIsSignedOutAgain) {
  struct Case {
    const char* name;
    Error stored;
    const char* title;
    const char* text;
  };
  const Case cases[] = {
      {"kept", Error(), "Connected", "Brimvale Uploader is ready. You can close this tab."},
      {"not kept", wrap(Error("refused"), "key store store"), "Could not connect",
       "Could not sign in. Please try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    std::string kept;
    // The callback holds references to this iteration's locals; result() below ends the flow
    // before they go away.
    opts.store = [&](const std::string& token) {
      kept = token;
      return c.stored;
    };
    start();
    Answer page = fetch(decide("allow"));
    EXPECT_EQ(pageTitle(page), c.title);
    EXPECT_NE(page.body.find(std::string("<p>") + c.text + "</p>"), std::string::npos);
    Result<Claimed> r = result();
    ASSERT_FALSE(kept.empty());
    // A failed store makes the whole sign-in fail with the store's own error, although the claim
    // had succeeded.
    EXPECT_EQ(r.ok(), c.stored.ok());
    EXPECT_EQ(r.err.text(), c.stored.text());
    // A token the application could not keep leaves no device behind on the studio's account.
    EXPECT_EQ(dev->api("/api/device/me", nlohmann::json::object(), kept).status,
              c.stored ? 401 : 200);
  }
}

}  // namespace
}  // namespace bv
