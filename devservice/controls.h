// What the /_dev/ surface changes at run time: fault rules, the storage bandwidth cap, the health
// switch, the sign-in approval mode and the call counts. Kept in memory only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "devservice/wire.h"

namespace bv::dev {

struct Rule {
  enum class Kind { fail, delay, drop, stall } kind = Kind::fail;
  std::string path;    // exact, or a prefix ending in "*"
  std::string method;  // empty: any
  int64_t left = 0;
  int status = 0;           // fail
  std::string body;         // fail
  std::string contentType;  // fail
  int64_t ms = 0;           // delay; stall: how long the connection is held
  bool before = false;      // drop: unhandled
  bool reset = false;       // drop: the connection is reset instead, unhandled and unanswered
  int64_t minLength = 0;    // stall: only requests whose declared body is at least this long
};

// What the rules say about one request; each matching rule gave up one of its count.
struct Plan {
  int64_t delayMs = 0;
  bool drop = false;
  bool dropBefore = false;
  bool reset = false;
  std::optional<Rule> fail;
  int64_t stallMs = 0;  // stop half way and hold the connection this long
};

enum class Approval { off, allow, deny };

class Controls {
 public:
  explicit Controls(Approval startApproval)
      : startApproval_(startApproval), approval_(startApproval) {}

  void countCall(const std::string& methodAndPath);
  // Counts n bytes of storage PUT bodies received, whether the body then arrives whole or not.
  void countPutBytes(size_t n);
  // length: the request's declared body length.
  Plan take(const std::string& method, const std::string& path, int64_t length);
  void addRule(Rule r);

  void setHealth(bool up);
  bool healthUp();
  void setApproval(Approval a);
  Approval approval();
  void setBandwidth(int64_t bytesPerSec);
  // Books n body bytes just read under the bandwidth cap and waits off what they overdraw;
  // returns at once without a cap.
  void throttle(size_t n);
  // While capped: the spans in which the link had room no body used, as milliseconds of the
  // steady clock (the machine's monotonic clock, so they line up with other programs' times).
  Json wireIdle();

  // Waits for d, or less when the service stops.
  void sleepFor(std::chrono::milliseconds d);
  void stopSleepers();

  void reset();
  Json toJSON();

 private:
  std::mutex mu_;
  std::vector<Rule> rules_;
  std::map<std::string, int64_t> calls_;
  int64_t putBytes_ = 0;
  bool healthUp_ = true;
  const Approval startApproval_;
  Approval approval_;
  Wire wire_;

  std::mutex sleepMu_;
  std::condition_variable sleepCv_;
  bool stopping_ = false;
};

const char* approvalName(Approval a);
std::optional<Approval> approvalFromName(const std::string& s);

}  // namespace bv::dev
