// HTTP exchanges: pooled connections, time limits, streamed bodies, cancellation.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "service/reader.h"

namespace bv {

// Every failure of an exchange itself (name resolution, connect, TLS, send, receive, a time
// limit, a malformed answer) wraps this value.
extern const Error errExchange;

struct HTTPRequest {
  std::string method = "GET";  // GET, POST or PUT
  std::string url;             // absolute http or https address
  std::vector<std::pair<std::string, std::string>> headers;
  Reader* body = nullptr;  // sent with a declared length of exactly bodySize bytes
  int64_t bodySize = 0;
  size_t maxAnswer = 0;  // answer bytes kept; reading stops there
  // The exchange fails when fewer than kStallBytes move in this long while the body is sent
  // or the answer's body arrives (not while connecting or awaiting the answer's header, which
  // the options limit); 0: never.
  std::chrono::milliseconds stallLimit{0};
};

inline constexpr int64_t kStallBytes = 1024;

struct HTTPResponse {
  int64_t Status = 0;
  std::string Body;  // at most maxAnswer bytes; what arrived when the body broke off
};

struct HTTPOptions {
  using ms = std::chrono::milliseconds;
  ms total{0};                        // whole exchange, body included; 0: no limit
  ms connect{0};                      // TCP and TLS set-up; 0: library default
  ms headerWait{0};                   // for the answer's header once the body was sent; 0: no limit
  std::chrono::seconds keepAlive{0};  // TCP keep-alive period; 0: off
  size_t idlePerHost = 2;             // idle connections kept per host
  std::chrono::seconds idleClose{90};  // idle connections older than this are closed
  const Clock* clock = &realClock();   // what headerWait and the stall limits are measured on
};

// Safe for concurrent use; connections are reused across calls and threads.
class HTTPClient {
 public:
  explicit HTTPClient(HTTPOptions options);
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // One exchange. Ends at once, with ctx's error, when ctx ends. A failure to read the
  // request body returns the reader's error.
  Result<HTTPResponse> Do(const Context& ctx, const HTTPRequest& req) const;

  const HTTPOptions& options() const { return options_; }

 private:
  struct Pool;
  HTTPOptions options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace bv
