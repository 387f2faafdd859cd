// Helpers shared by the routes: bounded body reads, JSON answers and fault handling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <httplib.h>

#include "base/json.h"
#include "devservice/controls.h"

namespace bv::dev {

class Service;

inline constexpr size_t kMaxJSONBody = size_t{1} << 20;
inline constexpr size_t kDrainLimit = size_t{64} << 20;

// The declared Content-Length when it is a plain decimal number.
std::optional<uint64_t> contentLength(const httplib::Request& req);

// The answer closes the connection (used whenever a request body was left unread).
void closeAfter(httplib::Response& res);

// Reads and drops the rest of the body, at most kDrainLimit bytes. Closing a connection with
// unread bytes resets it, and the client may lose the answer with it.
void drainBody(const httplib::ContentReader& reader);

// Reads the whole request body, at most cap bytes. When it is longer or cannot be read, answers
// 413 or 400 with a JSON error, closes the connection and returns false.
bool readBody(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader, size_t cap, std::string& body);

void answerJSON(httplib::Response& res, int status, const Json& value);
void answerError(httplib::Response& res, int status, const std::string& text);

// Counts the call, then applies the fault rules for it around handle: a delay, a drop (before
// or after handling), a refusal in its place or a stalled answer.
void withFaults(Service& svc, const httplib::Request& req, httplib::Response& res,
                const std::string& countAs, const std::function<void()>& handle);
// The same with a plan already taken for the request.
void applyFaults(Service& svc, const httplib::Request& req, httplib::Response& res,
                 const Plan& plan, const std::function<void()>& handle);

// Replaces the answer by one that stops halfway and closes the connection.
void cutAnswer(httplib::Response& res);
// Replaces the answer by one that stops halfway and sends nothing more for ms, then closes.
void stallAnswer(Service& svc, httplib::Response& res, int64_t ms);

// Whether the peer address and the Host header are loopback.
bool loopbackRequest(const httplib::Request& req);
// Whether a web page of another origin sent the request (a browser names it in Origin).
bool foreignOrigin(const httplib::Request& req);

// URL query escaping: unreserved characters stay, everything else becomes %XX.
std::string queryEscape(const std::string& s);

}  // namespace bv::dev
