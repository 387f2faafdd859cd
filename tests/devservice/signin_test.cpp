// The site's side of the browser sign-in: the connect page, the redirect to the loopback
// callback, and the claim of the one-time code with its verifier.
#include <array>
#include <cstdint>
#include <regex>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/sha256.h"
#include "tests/support/devservice_harness.h"

namespace {

using bvtest::DevService;
using bvtest::HttpAnswer;
using nlohmann::json;

// Writes two lower-case digits per byte, high half first, so 0xaf becomes "af". The case matters,
// because the connect page refuses a challenge with upper-case letters.
std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) out += {digits[p[i] >> 4], digits[p[i] & 15]};
  return out;
}

std::string sha256Hex(const std::string& s) {
  auto d = bv::sha256(s);
  return hex(d.data(), d.size());
}

// Must stay an even number of hex digits, here 64, because one test below decodes it pair by pair.
const std::string kVerifier = "4f1c0a9e8b7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a3928170f5e4d3c";
const std::string kState = "Zm9v-YmFy_YmF6cXV4";

// Query escaping of every byte other than unreserved characters.
std::string escape(const std::string& s) {
  std::string out;
  // The unsigned type matters: std::isalnum is undefined for negative values, which plain char can
  // give for bytes above 127. A space becomes %20.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += "%" + hex(&c, 1);
  }
  return out;
}

// Only state and device are escaped. Port and challenge go in as given, so that tests can pass
// malformed ones.
std::string connectPath(const std::string& challenge, const std::string& device,
                        const std::string& port = "54321", const std::string& state = kState) {
  return "/connect.html?port=" + port + "&state=" + escape(state) + "&challenge=" + challenge +
         "&device=" + escape(device);
}

// The query of a redirect to the callback.
httplib::Params callbackQuery(const HttpAnswer& a) {
  // Without a Location header or a query the result is empty, and the callers' checks on its
  // parameters then fail cleanly. The parser comes from httplib's internal detail namespace and
  // also decodes percent escapes.
  std::string location = a.header("Location");
  httplib::Params q;
  size_t mark = location.find('?');
  if (mark != std::string::npos) httplib::detail::parse_query_text(location.substr(mark + 1), q);
  return q;
}

std::string param(const httplib::Params& q, const std::string& k) {
  auto it = q.find(k);
  return it == q.end() ? std::string() : it->second;
}

// Fixture for the whole sign-in: the connect page takes a challenge, the posted decision gives a
// redirect, its query carries a code, and claim trades the code and the verifier for a token. The
// service is shared but reset before each test, so devices and codes do not carry over.
class SignIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dev = std::make_unique<DevService>(); }
  static void TearDownTestSuite() { dev.reset(); }
  void SetUp() override {
    ASSERT_TRUE(dev->ok()) << dev->startError();
    ASSERT_TRUE(dev->reset());
  }

  // Opens the connect page and answers it with decision; returns the redirect.
  HttpAnswer decide(const std::string& device, const std::string& decision,
                    const std::string& challenge = sha256Hex(kVerifier)) {
    HttpAnswer page = dev->get(connectPath(challenge, device));
    EXPECT_EQ(page.status, 200) << page.body;
    std::smatch m;
    // The "re" delimiter is required, because the pattern contains a parenthesis followed by a
    // quote, which would end a plain raw string.
    std::regex input(R"re(name="request" value="([0-9a-f]+)")re");
    if (!std::regex_search(page.body, m, input)) {
      // A fatal ASSERT is not possible in a function that returns a value, so the failure is
      // recorded and an empty answer returned.
      ADD_FAILURE() << "no request id in the page";
      return {};
    }
    // Kept so that a test can answer the same request a second time.
    lastRequest = m[1];
    return postForm("request=" + lastRequest + "&decision=" + decision);
  }
  // The form must already be URL-encoded. Request ids are hex digits and need no escaping.
  HttpAnswer postForm(const std::string& form) {
    return dev->post("/connect.html", form,
                     {{"Content-Type", "application/x-www-form-urlencoded"}});
  }
  // Sent without a token, since this call is how a device gets one.
  HttpAnswer claim(const std::string& code, const std::string& verifier) {
    return dev->api("/api/device/claim", {{"code", code}, {"verifier", verifier}});
  }

  static std::unique_ptr<DevService> dev;
  std::string lastRequest;
};

std::unique_ptr<DevService> SignIn::dev;

TEST_F(SignIn, AllowSendsAOneTimeCodeThatClaimsAToken) {
  HttpAnswer page = dev->get(connectPath(sha256Hex(kVerifier), "<b>Ann's PC</b>"));
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("&lt;b&gt;Ann&#39;s PC&lt;/b&gt;"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("<b>Ann"), std::string::npos);
  EXPECT_NE(page.body.find("Allow"), std::string::npos);
  EXPECT_NE(page.body.find("Decline"), std::string::npos);
  EXPECT_NE(page.body.find("Demo Studio"), std::string::npos);

  // This opens the page again, so the decision belongs to a new request and the page read above is
  // left unanswered.
  HttpAnswer redirect = decide("<b>Ann's PC</b>", "allow");
  ASSERT_EQ(redirect.status, 303) << redirect.body;
  std::string location = redirect.header("Location");
  // rfind with position 0 tests for a prefix: it can only match at the very start.
  EXPECT_EQ(location.rfind("http://127.0.0.1:54321/callback?state=", 0), 0u) << location;
  httplib::Params q = callbackQuery(redirect);
  EXPECT_EQ(param(q, "state"), kState);
  std::string code = param(q, "code");
  ASSERT_FALSE(code.empty());
  EXPECT_FALSE(q.count("error"));

  HttpAnswer claimed = claim(code, kVerifier);
  ASSERT_EQ(claimed.status, 200) << claimed.body;
  EXPECT_EQ(claimed.json()["studio_name"], "Demo Studio");
  std::string token = claimed.json()["token"];
  EXPECT_EQ(dev->api("/api/device/me", json::object(), token).status, 200);

  // The verifier is right, so the refusal comes from the code having been used already.
  EXPECT_EQ(claim(code, kVerifier).json()["error"], "This sign-in code is not valid.");
  EXPECT_EQ(postForm("request=" + lastRequest + "&decision=allow").status, 400)
      << "one answer per request";

  json devices = dev->state()["devices"];
  ASSERT_FALSE(devices.empty());
  // The name is stored as it was sent and escaped only when shown, as the next check on the studio
  // page confirms.
  EXPECT_EQ(devices.back()["device"], "<b>Ann's PC</b>");
  EXPECT_EQ(dev->get("/studio.html").body.find("<b>Ann"), std::string::npos);
}

TEST_F(SignIn, DeclineSendsAnErrorAndNoCode) {
  HttpAnswer redirect = decide("Office", "deny");
  ASSERT_EQ(redirect.status, 303);
  httplib::Params q = callbackQuery(redirect);
  // A refusal returns the state too, so the waiting program can match it to its own sign-in.
  EXPECT_EQ(param(q, "state"), kState);
  EXPECT_EQ(param(q, "error"), "access_denied");
  EXPECT_FALSE(q.count("code"));
}

TEST_F(SignIn, AWrongVerifierUsesUpTheCode) {
  std::string code = param(callbackQuery(decide("Office", "allow")), "code");
  ASSERT_FALSE(code.empty());
  // Has the same length and alphabet as a real verifier, so it is refused for not matching rather
  // than for its form.
  HttpAnswer wrong = claim(code, std::string(64, 'a'));
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.json()["error"], "The sign-in could not be verified.");
  // Even the right verifier fails now. One wrong guess spends the code, so guesses cannot be
  // repeated against it.
  EXPECT_EQ(claim(code, kVerifier).json()["error"], "This sign-in code is not valid.");
  EXPECT_EQ(claim("", kVerifier).status, 400);
  // The verifier is missing as well, but the answer names the code, so the code is checked first.
  EXPECT_EQ(dev->api("/api/device/claim", {{"code", 5}}).json()["error"],
            "Missing or invalid \"code\".");
}

TEST_F(SignIn, TheChallengeIsOfTheVerifierText) {
  std::string raw;
  // Turns each pair of digits into one byte, "4f" into 0x4f, giving 32 bytes. A challenge made
  // from those bytes must not match, because the service hashes the 64 characters as text.
  for (size_t i = 0; i < kVerifier.size(); i += 2)
    raw += static_cast<char>(std::stoi(kVerifier.substr(i, 2), nullptr, 16));
  std::string code = param(callbackQuery(decide("Office", "allow", sha256Hex(raw))), "code");
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(claim(code, kVerifier).json()["error"], "The sign-in could not be verified.");
}

TEST_F(SignIn, RefusesUnusableConnectLinks) {
  std::string good = sha256Hex(kVerifier);
  // Each row spoils one part of an otherwise good link. The upper-case challenge keeps its length
  // of 64, so only the letters' case is wrong, while the short one has 63 digits.
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"port 0", connectPath(good, "pc", "0")},
      {"port too big", connectPath(good, "pc", "70000")},
      {"port not a number", connectPath(good, "pc", "80a")},
      {"port missing", "/connect.html?state=s&challenge=" + good + "&device=pc"},
      {"upper-case challenge", connectPath(sha256Hex("x").substr(0, 60) + "ABCD", "pc")},
      {"short challenge", connectPath(good.substr(1), "pc")},
      {"base64url challenge", connectPath("47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU", "pc")},
      {"empty state", connectPath(good, "pc", "54321", "")},
      {"long device", connectPath(good, std::string(300, 'd'))},
  };
  for (const Case& c : cases) {
    HttpAnswer a = dev->get(c.path);
    EXPECT_EQ(a.status, 400) << c.what;
    // The refusal must stay on the site: a redirect would send the browser to a callback built
    // from a link already found unusable.
    EXPECT_TRUE(a.header("Location").empty()) << c.what;
  }
  EXPECT_EQ(postForm("request=unknown&decision=allow").status, 400);
  EXPECT_EQ(postForm("decision=maybe").status, 400);
}

TEST_F(SignIn, AutoApprovalRedirectsAtOnce) {
  ASSERT_TRUE(dev->setAutoApprove("allow"));
  HttpAnswer allowed = dev->get(connectPath(sha256Hex(kVerifier), "Laptop"));
  // With no form to post, the redirect answers the GET itself with 302; after a posted decision it
  // is 303, which tells the browser to follow with a GET.
  ASSERT_EQ(allowed.status, 302);
  std::string code = param(callbackQuery(allowed), "code");
  EXPECT_EQ(claim(code, kVerifier).status, 200);

  ASSERT_TRUE(dev->setAutoApprove("deny"));
  HttpAnswer denied = dev->get(connectPath(sha256Hex(kVerifier), "Laptop"));
  ASSERT_EQ(denied.status, 302);
  EXPECT_EQ(param(callbackQuery(denied), "error"), "access_denied");

  // Brings back the page that asks, which also leaves the shared service as the other tests expect
  // it.
  ASSERT_TRUE(dev->setAutoApprove("off"));
  EXPECT_EQ(dev->get(connectPath(sha256Hex(kVerifier), "Laptop")).status, 200);
}

// The answer's head as sent (cpp-httplib's client decodes header values).
std::string rawGet(int port, const std::string& path) {
  return bvtest::rawExchange(
      port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", false);
}

TEST(SignInFlag, AutoApproveFromTheCommandLineKeepsTheStateWhole) {
  bvtest::DevServiceOptions opts;
  opts.autoApprove = true;
  DevService dev(opts);
  ASSERT_TRUE(dev.ok()) << dev.startError();
  // Each of these characters would change the query if copied raw: a plus can read as a space, and
  // an ampersand would cut the state short at "a+b/c=d".
  std::string state = "a+b/c=d&e f";
  std::string head =
      rawGet(dev.port(), connectPath(sha256Hex(kVerifier), "Laptop", "40000", state));
  EXPECT_EQ(head.rfind("HTTP/1.1 302", 0), 0u) << head;
  // Compared with the raw head because a decoded value would hide how it was escaped. The space
  // must be %20, and the leading line break ties the match to the start of a header line.
  EXPECT_NE(
      head.find("\r\nLocation: http://127.0.0.1:40000/callback?state=a%2Bb%2Fc%3Dd%26e%20f&code="),
      std::string::npos)
      << head;
}

}  // namespace
