/*
 * Sits between the HTTP server and the route code. Request bodies are read under a cap, and an
 * oversized one is drained before the error is sent. withFaults counts a call, takes its plan from
 * the controls and passes it to applyFaults, which decides whether the handler runs and what
 * becomes of its answer. Cut and stalled answers declare more bytes than they send, through a
 * content provider that runs after these functions have returned.
 */
#include "devservice/http_util.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "devservice/checks.h"
#include "devservice/service.h"
#include "platform/sockets.h"

namespace bv::dev {
namespace {

bool loopbackIPv4(const std::string& s) {
  if (s.rfind("127.", 0) != 0) return false;
  int parts = 0;
  size_t i = 0;
  // The <= lets the loop see the empty part after a trailing dot. 127.0.0.1.example passes the
  // prefix test and four parts but fails on "example".
  while (i <= s.size()) {
    size_t end = s.find('.', i);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(i, end - i);
    if (!allDigits(part, 3) || std::stoi(part) > 255) return false;
    ++parts;
    i = end + 1;
  }
  return parts == 4;
}

bool loopbackAddress(const std::string& ip) {
  if (ip == "::1") return true;
  if (ip.rfind("::ffff:", 0) == 0) return loopbackIPv4(ip.substr(7));
  return loopbackIPv4(ip);
}

// The name of a Host header "name", "name:port" or "[v6]:port"; empty when anything but a
// port follows the name (as in "127.0.0.1:8417@evil").
std::string hostName(const std::string& host) {
  std::string name, rest;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return {};
    name = host.substr(1, close - 1);
    rest = host.substr(close + 1);
  } else {
    size_t colon = host.find(':');
    name = host.substr(0, colon);
    rest = colon == std::string::npos ? "" : host.substr(colon);
  }
  if (!rest.empty() && (rest[0] != ':' || !allDigits(std::string_view(rest).substr(1), 5)))
    return {};
  return name;
}

}  // namespace

std::optional<uint64_t> contentLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  std::string v = req.get_header_value("Content-Length");
  // 19 digits always fit in 64 unsigned bits, so stoull cannot overflow.
  if (!allDigits(v, 19)) return std::nullopt;
  return std::stoull(v);
}

void closeAfter(httplib::Response& res) { res.set_header("Connection", "close"); }

void drainBody(const httplib::ContentReader& reader) {
  size_t dropped = 0;
  reader([&](const char*, size_t n) {
    dropped += n;
    return dropped <= kDrainLimit;
  });
}

bool readBody(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader, size_t cap, std::string& body) {
  auto declared = contentLength(req);
  bool over = declared && *declared > static_cast<uint64_t>(cap);
  if (over) {
    drainBody(reader);
  } else {
    size_t total = 0;
    bool ok = reader([&](const char* data, size_t n) {
      total += n;
      if (total <= cap) body.append(data, n);
      return total <= kDrainLimit;  // past the cap, the rest is only drained
    });
    // With no declared length, only counting shows that the cap was passed. Stopping at
    // kDrainLimit also makes ok false, so over is worked out first and, for a cap below that
    // limit, such a body gets 413, not 400.
    over = total > cap;
    if (!ok && !over) {
      answerError(res, 400, "The request body could not be read.");
      closeAfter(res);
      return false;
    }
  }
  if (over) {
    body.clear();
    answerError(res, 413, "The request is too large.");
    closeAfter(res);
    return false;
  }
  return true;
}

void answerJSON(httplib::Response& res, int status, const Json& value) {
  res.status = status;
  res.set_content(encodeJSONCompact(value), "application/json");
}

void answerError(httplib::Response& res, int status, const std::string& text) {
  answerJSON(res, status, Json{{"error", text}});
}

void withFaults(Service& svc, const httplib::Request& req, httplib::Response& res,
                const std::string& countAs, const std::function<void()>& handle) {
  // Rules match the real path, while the count may go under another name; an empty countAs skips
  // counting. Taking the plan uses up rule counts, so a request must pass here only once.
  if (!countAs.empty()) svc.controls().countCall(req.method + " " + countAs);
  auto length = static_cast<int64_t>(contentLength(req).value_or(0));
  applyFaults(svc, req, res, svc.controls().take(req.method, req.path, length), handle);
}

void applyFaults(Service& svc, const httplib::Request& req, httplib::Response& res,
                 const Plan& plan, const std::function<void()>& handle) {
  // The order settles which fault wins: the delay applies to whatever follows, then reset, drop
  // before handling and refusal each end the request without running handle. Once handle has run
  // its effects stay, even though a drop or stall spoils the answer; drop wins over stall.
  if (plan.delayMs > 0) svc.controls().sleepFor(std::chrono::milliseconds(plan.delayMs));
  if (plan.reset) {
    resetConnection(req.local_port, req.remote_port);
    closeAfter(res);
    return;
  }
  if (plan.drop && plan.dropBefore) {
    res.status = 200;
    res.body.clear();
    cutAnswer(res);
    return;
  }
  if (plan.fail) {
    res.status = plan.fail->status;
    res.set_content(plan.fail->body,
                    plan.fail->contentType.empty() ? "application/json" : plan.fail->contentType);
    return;
  }
  handle();
  if (plan.drop)
    cutAnswer(res);
  else if (plan.stallMs > 0)
    stallAnswer(svc, res, plan.stallMs);
}

void cutAnswer(httplib::Response& res) {
  std::string type = res.get_header_value("Content-Type");
  if (type.empty()) type = "application/octet-stream";
  if (res.content_provider_) {
    // A streamed answer: pass on its first piece, then stop.
    auto length = std::max<size_t>(res.content_length_, 16);
    auto inner = std::move(res.content_provider_);
    res.set_content_provider(length, type,
                             [inner](size_t offset, size_t n, httplib::DataSink& sink) {
                               if (offset == 0) inner(offset, n, sink);
                               return false;
                             });
    return;
  }
  auto half = std::make_shared<std::string>(res.body.substr(0, res.body.size() / 2));
  // At least 16 bytes are declared, so even an empty or one-byte body leaves something unsent: 10
  // bytes send 5 and declare 16, 100 send 50 of 100. Returning false from the provider then ends
  // the connection short.
  size_t length = std::max<size_t>(res.body.size(), 16);
  res.body.clear();
  res.set_content_provider(length, type, [half](size_t offset, size_t, httplib::DataSink& sink) {
    if (offset == 0 && !half->empty()) sink.write(half->data(), half->size());
    return false;
  });
}

void stallAnswer(Service& svc, httplib::Response& res, int64_t ms) {
  std::string type = res.get_header_value("Content-Type");
  auto half = std::make_shared<std::string>(res.body.substr(0, res.body.size() / 2));
  size_t length = std::max<size_t>(res.body.size(), 16);
  res.body.clear();
  res.set_content_provider(length, type.empty() ? "application/octet-stream" : type,
                           [&svc, half, ms](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset == 0 && !half->empty())
                               sink.write(half->data(), half->size());
                             // Waits through the controls instead of sleeping directly, so
                             // stopping the service ends the hold early; the server thread stays
                             // occupied until then.
                             svc.controls().sleepFor(std::chrono::milliseconds(ms));
                             return false;
                           });
}

bool loopbackRequest(const httplib::Request& req) {
  if (!loopbackAddress(req.remote_addr)) return false;
  std::string host = hostName(req.get_header_value("Host"));
  return host == "localhost" || host == "::1" || loopbackIPv4(host);
}

bool foreignOrigin(const httplib::Request& req) {
  if (!req.has_header("Origin")) return false;
  return req.get_header_value("Origin") != "http://" + req.get_header_value("Host");
}

std::string queryEscape(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up give table indexes 0 to 15: a space becomes %20 and the
  // UTF-8 é becomes %C3%A9.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace bv::dev
