// The values of a sign-in flow, the connect page address and the pages shown in the browser.
#include <httplib.h>

#include "platform/random.h"
#include "platform/sha256.h"
#include "service/signin.h"

namespace bv {

// Writes the high half of each byte first, so 0xAF becomes "af". The unsigned loop variable keeps
// both indexes within 0 to 15 for bytes above 127.
std::string lowerHex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// Collects bytes in acc and emits a character for each 6 bits; 18 bytes are 144 bits and give
// exactly 24 characters.
std::string base64URL(std::string_view bytes) {
  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Old bits fall off the top of acc. At most 4 are pending here, so no more than the low 12
    // matter after the shift.
    acc = acc << 8 | c;
    bits += 8;
    while (bits >= 6) out += abc[(acc >> (bits -= 6)) & 63];
  }
  // The last 2 or 4 bits are filled up with zeros on the right: the single byte 0xFF gives "_w".
  if (bits > 0) out += abc[(acc << (6 - bits)) & 63];
  return out;
}

std::string queryEscape(std::string_view s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Spelled-out ranges do not depend on the locale. Bytes of a UTF-8 character are escaped one
    // by one: C3 A9 becomes "%C3%A9".
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain)
      out += char(c);
    else if (c == ' ')
      out += '+';
    else
      out += {'%', digits[c >> 4], digits[c & 15]};
  }
  return out;
}

// Two empty texts count as equal, so the expected value must not be empty.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Gathers the differences without leaving early, since stopping at the first one would let the
  // time tell how much matched.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Result<FlowSecrets> newFlowSecrets() {
  // One draw serves both values: bytes 0 to 31 make the verifier, 32 to 49 the state. They share
  // no bytes, so the state in the address tells nothing about the verifier.
  std::string raw(32 + 18, '\0');
  if (Error err = secureRandom(raw.data(), raw.size())) return err;
  FlowSecrets s;
  s.verifier = lowerHex(std::string_view(raw).substr(0, 32));
  // Hashes the 64 hexadecimal characters, not the 32 raw bytes, because that text is what the
  // claim later sends.
  auto digest = sha256(s.verifier);
  s.challenge =
      lowerHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  s.state = base64URL(std::string_view(raw).substr(32));
  return s;
}

std::string connectAddress(const std::string& siteBase, int port, const FlowSecrets& s,
                           const std::string& device) {
  // The verifier stays out of the address. The challenge needs no escaping, being hexadecimal.
  return siteBase + "/connect.html?port=" + std::to_string(port) +
         "&state=" + queryEscape(s.state) + "&challenge=" + s.challenge +
         "&device=" + queryEscape(device);
}

namespace {

// A single pass over the input, so the "&" of an entity just written is not escaped again.
std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr const char* kStyle =
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#F6F7F9;font-family:\"Segoe UI\",system-ui,sans-serif;color:#14171A}\n"
    ".card{background:#fff;border:1px solid #E6E9ED;border-radius:10px;padding:28px;"
    "max-width:380px;text-align:center}\n"
    ".mark{width:12px;height:12px;box-sizing:border-box;margin:0 auto 16px;"
    "border:1.5px solid #243B53;padding:1px;background:#243B53 content-box}\n"
    "h1{font-size:20px;margin:0 0 8px}\n"
    "p{font-size:14px;color:#646D77;margin:0}\n";

}  // namespace

std::string pageHTML(const std::string& title, const std::string& text) {
  std::string t = htmlEscape(title);
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" +
         t + "</title>\n<style>\n" + kStyle +
         "</style>\n</head>\n<body>\n"
         "<div class=\"card\">\n<div class=\"mark\"></div>\n<h1>" +
         t + "</h1>\n<p>" + htmlEscape(text) + "</p>\n</div>\n</body>\n</html>\n";
}

void writePage(httplib::Response& res, const std::string& title, const std::string& text) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  // The callback's address carries the code and the state; this keeps the browser from passing it
  // on as a referrer.
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_content(pageHTML(title, text), "text/html; charset=utf-8");
}

std::string signInFailureText(const Error& err) {
  if (!err) return "";
  // Matches the exact text that handleCallback delivers, so the two must change together. A
  // timeout falls through to the general sentence.
  if (err.text() == "cancelled") return "Sign in was cancelled.";
  if (is(err, errNoInternet)) return "No internet connection. Try again when you are online.";
  return "Could not sign in. Please try again.";
}

}  // namespace bv
