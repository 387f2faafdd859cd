// Connect: the loopback listener, the callback handler and the wait for its result.
#include "service/signin.h"

#include <httplib.h>

#include <mutex>
#include <optional>

#include "platform/system.h"
#include "service/config.h"
#include "service/loopback_server.h"

namespace bv {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 600s;
constexpr auto kPause = 300ms;
constexpr auto kClaimLimit = 30s;
constexpr size_t kCallbackBody = 4096;  // the browser brings its answer in the address

// What one flow shares with its callback requests. The first result stays; later ones drop.
struct Flow {
  FlowSecrets secrets;
  std::string apiBase;
  StoreToken store;
  Context ctx = Context::background();  // ends when Connect returns
  CancelFn wake;                        // ends the wait of Connect

  std::mutex mu;
  std::optional<Result<Claimed>> result;

  void deliver(Result<Claimed> r) {
    {
      std::lock_guard lk(mu);
      if (result) return;
      result = std::move(r);
    }
    wake();
  }
  std::optional<Result<Claimed>> take() {
    std::lock_guard lk(mu);
    return result;
  }
};

// The first value of key in a query; empty when missing.
std::string queryValue(const httplib::Params& q, const char* key) {
  auto it = q.lower_bound(key);
  return it == q.end() || it->first != key ? std::string() : it->second;
}

void handleCallback(Flow& f, const httplib::Request& req, httplib::Response& res) {
  httplib::Params q;
  size_t mark = req.target.find('?');
  if (mark != std::string::npos) httplib::detail::parse_query_text(req.target.substr(mark + 1), q);
  if (!sameSecret(queryValue(q, "state"), f.secrets.state)) {
    res.status = 400;
    res.set_content("Invalid request", "text/plain; charset=utf-8");
    return;
  }
  if (!queryValue(q, "error").empty()) {
    writePage(res, "Sign in cancelled", "You can close this tab.");
    f.deliver(Error("cancelled"));
    return;
  }
  auto [claimCtx, cancel] = Context::withTimeout(f.ctx, kClaimLimit);
  Result<Claimed> r =
      NewAPI("", f.apiBase)->Claim(claimCtx, queryValue(q, "code"), f.secrets.verifier);
  cancel();
  if (r.ok() && r.value.Token.empty()) r = Error("no token");
  if (r.ok() && f.store) {
    if (Error err = f.store(r.value.Token)) {
      // Not kept here: the device goes again rather than stay on the studio's account.
      auto [outCtx, endOut] = Context::withTimeout(f.ctx, kClaimLimit);
      (void)NewAPI(r.value.Token, f.apiBase)->SignOut(outCtx);
      endOut();
      writePage(res, "Could not connect", signInFailureText(err));
      f.deliver(err);
      return;
    }
  }
  if (r.ok())
    writePage(res, "Connected", "Brimvale Uploader is ready. You can close this tab.");
  else
    writePage(res, "Could not connect", "Go back to Brimvale Uploader and press Sign in again.");
  f.deliver(std::move(r));
}

// Ends the flow's context when Connect returns, so a claim under way stops.
struct FlowEnd {
  CancelFn cancel;
  ~FlowEnd() { cancel(); }
};

}  // namespace

Result<Claimed> Connect(const Context& ctx, const OpenURL& opener, const ConnectOptions& opts) {
  if (Error err = ctx.err()) return err;
  Result<FlowSecrets> secrets = newFlowSecrets();
  if (!secrets.ok()) return secrets.err;
  const Clock& clock = opts.clock ? *opts.clock : realClock();

  LoopbackOptions lo;
  lo.bodyLimit = kCallbackBody;
  lo.readLimit = opts.headerLimit;
  lo.localhostName = true;
  LoopbackServer listener(lo);  // stops after the flow ended, so a claim under way ends first
  auto [flowCtx, endFlow] = Context::withCancel(ctx);
  FlowEnd flowEnd{endFlow};
  auto [waitCtx, wake] = Context::withCancel(flowCtx);
  auto flow = std::make_shared<Flow>();
  flow->secrets = secrets.value;
  flow->apiBase = opts.apiBase.empty() ? apiBase() : opts.apiBase;
  flow->store = opts.store;
  flow->ctx = flowCtx;
  flow->wake = wake;

  listener.any("/callback", [f = flow](const httplib::Request& req, httplib::Response& res) {
    handleCallback(*f, req, res);
  });
  if (listener.bind() || listener.start())
    return Error("could not listen on 127.0.0.1 for the sign-in");

  std::string site = opts.siteBase.empty() ? siteBase() : opts.siteBase;
  std::string device = opts.device.empty() ? deviceName() : opts.device;
  if (Error err = opener(connectAddress(site, listener.port(), flow->secrets, device))) return err;

  (void)clock.sleep(waitCtx, kWait);  // cut short by the answer; what came is read below
  if (auto r = flow->take()) {
    (void)clock.sleep(Context::background(), kPause);  // a pause only: it cannot be cut short
    return *r;
  }
  if (Error err = ctx.err()) return err;
  return Error("sign in timed out");
}

}  // namespace bv
