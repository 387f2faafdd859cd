/*
 * Admits a request by its Origin first and then by the secret, which comes once as the key
 * parameter on "/" and afterwards as a cookie. The three headers are set before any check, so
 * refusals and the redirect carry them too.
 */
#include "shell/browser/guard.h"

#include "base/lower.h"
#include "service/signin.h"  // sameSecret
#include "shell/browser/answer.h"

namespace bv {

bool ownOrigin(std::string_view origin, int port) {
  return origin.empty() || equalFoldASCII(origin, "http://127.0.0.1:" + std::to_string(port));
}

// Splits at ';' and compares names exactly; the first match wins. For "a=1; b=x=y" and name "b",
// the leading space is dropped and the value is "x=y".
std::string cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view part = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name)
      return std::string(part.substr(eq + 1));
  }
  return "";
}

bool Guard::check(const httplib::Request& req, httplib::Response& res, int port,
                  const std::function<void()>& traded) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Content-Type-Options", "nosniff");
  if (!ownOrigin(req.get_header_value("Origin"), port)) {
    answerError(res, 403, "forbidden");
    return false;
  }
  if (req.path == "/" && req.has_param("key")) {
    if (!sameSecret(req.get_param_value("key"), secret_)) {
      answerError(res, 403, "forbidden");
      return false;
    }
    // Runs after the secret matched, so a wrong key leaves the redirect page in place.
    traded();
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + secret_ +
                                     "; Path=/; HttpOnly; SameSite=Strict");
    res.set_redirect("/", 303);
    return false;
  }
  if (!sameSecret(cookieValue(req.get_header_value("Cookie"), kSessionCookie), secret_)) {
    answerError(res, 403, "forbidden");
    return false;
  }
  return true;
}

}  // namespace bv
