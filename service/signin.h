// The browser sign-in of a device: the site's connect page, the loopback callback and the
// claim of the code it brings back.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "service/api.h"

namespace httplib {
struct Response;
}

namespace bv {

// Opens an address in the user's browser; an error when it could not.
using OpenURL = std::function<Error(const std::string& url)>;
// Keeps a device token the sign-in brought; an error when it could not.
using StoreToken = std::function<Error(const std::string& token)>;

struct ConnectOptions {
  std::string siteBase;          // the site with the connect page; empty: siteBase()
  std::string apiBase;           // the API the code is claimed from; empty: apiBase()
  std::string device;            // the computer's name shown on the site; empty: deviceName()
  const Clock* clock = nullptr;  // the 600 s wait and the 300 ms pause; null: the real clock
  std::chrono::milliseconds headerLimit{10000};  // per read of a request's header
  // Keeps the token before the browser hears "Connected"; when it fails, the browser shows
  // what the application shows and the device is signed out on the service again. Empty:
  // the token is only handed back.
  StoreToken store;
};

// Opens the connect page through opener and waits for the browser to come back to a listener
// on 127.0.0.1 (at most 600 s). Gives the device token and the studio's name, or why not:
// "cancelled" when the user declined, "sign in timed out", "no token", the claim's error,
// store's error, opener's error, or ctx's error when ctx ended first.
Result<Claimed> Connect(const Context& ctx, const OpenURL& opener, const ConnectOptions& opts = {});

// The sentence the application shows for a failed sign-in.
std::string signInFailureText(const Error& err);

// The values of one flow, fresh for each: a 32-byte verifier and its SHA-256 as 64 lower-case
// hexadecimal digits each, and an 18-byte state in URL-safe Base64 (24 characters).
struct FlowSecrets {
  std::string verifier;
  std::string challenge;
  std::string state;
};
Result<FlowSecrets> newFlowSecrets();

// siteBase + "/connect.html?port=..&state=..&challenge=..&device=..", values escaped.
std::string connectAddress(const std::string& siteBase, int port, const FlowSecrets& s,
                           const std::string& device);

// URL query escaping: a space becomes "+", every byte but ASCII letters, digits and "-_.~"
// becomes "%XX".
std::string queryEscape(std::string_view s);
std::string lowerHex(std::string_view bytes);
std::string base64URL(std::string_view bytes);  // no padding
// Equal texts, compared in time that depends only on their lengths.
bool sameSecret(std::string_view a, std::string_view b);

// The small page shown in the browser at the end of a sign-in, with its headers.
void writePage(httplib::Response& res, const std::string& title, const std::string& text);
std::string pageHTML(const std::string& title, const std::string& text);

}  // namespace bv
