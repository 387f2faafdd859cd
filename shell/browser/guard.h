// Who may talk to the browser host beyond the loopback server's checks: its own Origin and the
// run's secret.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace bv {

inline constexpr const char* kSessionCookie = "brimvale_session";

// Whether an Origin header is absent (empty) or this host's own origin.
bool ownOrigin(std::string_view origin, int port);
// The value of cookie `name` in a Cookie header; empty when absent.
std::string cookieValue(std::string_view header, std::string_view name);

// The check of every request that passed the loopback server's own.
class Guard {
 public:
  explicit Guard(std::string secret) : secret_(std::move(secret)) {}
  const std::string& secret() const { return secret_; }
  // False when res is the answer: a refusal, or, for the address printed at start, the secret
  // traded for a cookie and a move to the clean address (then traded() runs).
  bool check(const httplib::Request& req, httplib::Response& res, int port,
             const std::function<void()>& traded);

 private:
  std::string secret_;
};

}  // namespace bv
