/*
 * Holds the service's adjustable behaviour, such as fault rules, health, approval and bandwidth,
 * together with counts of calls and bytes. This state is guarded by mu_, while sleeping uses
 * sleepMu_, so a sleeping thread does not hold up the others. take turns the matching rules into a
 * Plan, which it describes but does not carry out. stopSleepers wakes the sleeping threads and
 * makes later sleeps return at once.
 */
#include "devservice/controls.h"

#include <algorithm>

namespace bv::dev {
namespace {

constexpr size_t kMaxCountedPaths = 1000;
bool matches(const Rule& r, const std::string& method, const std::string& path) {
  if (!r.method.empty() && r.method != method) return false;
  if (!r.path.empty() && r.path.back() == '*')
    return path.compare(0, r.path.size() - 1, r.path, 0, r.path.size() - 1) == 0;
  return r.path == path;
}

const char* kindName(Rule::Kind k) {
  switch (k) {
    case Rule::Kind::fail: return "fail";
    case Rule::Kind::delay: return "delay";
    case Rule::Kind::drop: return "drop";
    case Rule::Kind::stall: return "stall";
  }
  return "";
}

}  // namespace

const char* approvalName(Approval a) {
  switch (a) {
    case Approval::off: return "off";
    case Approval::allow: return "allow";
    case Approval::deny: return "deny";
  }
  return "off";
}

std::optional<Approval> approvalFromName(const std::string& s) {
  if (s == "off") return Approval::off;
  if (s == "allow") return Approval::allow;
  if (s == "deny") return Approval::deny;
  return std::nullopt;
}

void Controls::countCall(const std::string& methodAndPath) {
  std::lock_guard lock(mu_);
  // A cap on distinct names keeps the map from growing with each new path. Names already in it go
  // on counting; new ones share "other".
  if (calls_.size() >= kMaxCountedPaths && !calls_.count(methodAndPath)) {
    ++calls_["other"];
    return;
  }
  ++calls_[methodAndPath];
}

void Controls::countPutBytes(size_t n) {
  std::lock_guard lock(mu_);
  putBytes_ += static_cast<int64_t>(n);
}

Plan Controls::take(const std::string& method, const std::string& path, int64_t length) {
  Plan plan;
  bool seen[4] = {false, false, false, false};
  std::lock_guard lock(mu_);
  for (Rule& r : rules_) {
    auto k = static_cast<size_t>(r.kind);
    // One rule of each kind applies per request, the earliest added first. A rule passed over
    // keeps its count, so two matching fail rules with one use each fail two requests in turn.
    if (seen[k] || r.left <= 0 || !matches(r, method, path) || length < r.minLength) continue;
    seen[k] = true;
    --r.left;
    switch (r.kind) {
      case Rule::Kind::fail: plan.fail = r; break;
      case Rule::Kind::delay: plan.delayMs = r.ms; break;
      case Rule::Kind::drop:
        plan.drop = true;
        plan.dropBefore = r.before;
        plan.reset = r.reset;
        break;
      case Rule::Kind::stall: plan.stallMs = r.ms; break;
    }
  }
  std::erase_if(rules_, [](const Rule& r) { return r.left <= 0; });
  return plan;
}

void Controls::addRule(Rule r) {
  std::lock_guard lock(mu_);
  rules_.push_back(std::move(r));
}

void Controls::setHealth(bool up) {
  std::lock_guard lock(mu_);
  healthUp_ = up;
}

bool Controls::healthUp() {
  std::lock_guard lock(mu_);
  return healthUp_;
}

void Controls::setApproval(Approval a) {
  std::lock_guard lock(mu_);
  approval_ = a;
}

Approval Controls::approval() {
  std::lock_guard lock(mu_);
  return approval_;
}

void Controls::setBandwidth(int64_t bytesPerSec) {
  std::lock_guard lock(mu_);
  wire_.reset(bytesPerSec, std::chrono::steady_clock::now());
}

void Controls::throttle(size_t n) {
  std::chrono::steady_clock::duration wait;
  {
    std::lock_guard lock(mu_);
    // The wait is worked out under mu_ but spent after it is released, so other threads can go on
    // meanwhile.
    wait = wire_.take(n, std::chrono::steady_clock::now());
  }
  if (wait <= wait.zero()) return;
  std::unique_lock lock(sleepMu_);
  sleepCv_.wait_for(lock, wait, [&] { return stopping_; });
}

Json Controls::wireIdle() {
  std::lock_guard lock(mu_);
  Wire::Idle idle = wire_.idle(std::chrono::steady_clock::now());
  Json spans = Json::array();
  for (const auto& [from, to] : idle.spans) spans.push_back({from, to});
  return {{"bytes_per_sec", wire_.bytesPerSec()}, {"idle", spans}, {"idle_ms", idle.totalMs}};
}

void Controls::sleepFor(std::chrono::milliseconds d) {
  std::unique_lock lock(sleepMu_);
  sleepCv_.wait_for(lock, d, [&] { return stopping_; });
}

void Controls::stopSleepers() {
  {
    std::lock_guard lock(sleepMu_);
    // Set under the waiters' mutex: otherwise a thread that had just tested the flag could miss
    // the notification and sleep out its full time.
    stopping_ = true;
  }
  sleepCv_.notify_all();
}

void Controls::reset() {
  std::lock_guard lock(mu_);
  rules_.clear();
  calls_.clear();
  putBytes_ = 0;
  healthUp_ = true;
  // Back to the starting value, which need not be off. stopping_ is left alone, so a reset does
  // not bring sleeping back after a stop.
  approval_ = startApproval_;
  wire_.reset(0, std::chrono::steady_clock::now());
}

Json Controls::toJSON() {
  // One lock for the whole answer makes its values belong to the same moment.
  std::lock_guard lock(mu_);
  Json calls = Json::object();
  for (const auto& [k, v] : calls_) calls[k] = v;
  Json rules = Json::array();
  for (const Rule& r : rules_)
    rules.push_back(
        {{"kind", kindName(r.kind)}, {"path", r.path}, {"method", r.method}, {"left", r.left}});
  return {{"calls", calls},
          {"put_bytes", putBytes_},
          {"health_up", healthUp_},
          {"bandwidth_bytes_per_sec", wire_.bytesPerSec()},
          {"auto_approve", approvalName(approval_)},
          {"rules", rules}};
}

}  // namespace bv::dev
