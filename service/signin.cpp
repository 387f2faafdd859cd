// Connect: the loopback listener, the callback handler and the wait for its result.
#include "service/signin.h"

#include <httplib.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/system.h"
#include "service/config.h"

namespace bv {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 600s;
constexpr auto kPause = 300ms;
constexpr auto kClaimLimit = 30s;

// What one flow shares with its callback requests. The first result stays; later ones drop.
struct Flow {
  FlowSecrets secrets;
  std::string apiBase;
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
  if (r.ok())
    writePage(res, "Connected", "Brimvale Uploader is ready. You can close this tab.");
  else
    writePage(res, "Could not connect", "Go back to Brimvale Uploader and press Sign in again.");
  f.deliver(std::move(r));
}

bool loopbackPeer(const std::string& addr) {
  return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
}

// The HTTP server of one flow on 127.0.0.1 and an ephemeral port. Closing it stops accepting
// at once; a request under way may finish on its own afterwards.
class Listener {
 public:
  Listener(std::shared_ptr<Flow> flow, std::chrono::milliseconds headerLimit)
      : s_(std::make_shared<Shared>()) {
    s_->flow = std::move(flow);
    httplib::Server& svr = s_->svr;
    svr.set_read_timeout(headerLimit);
    svr.set_keep_alive_max_count(1);
    port_ = svr.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return;
    std::string hosts[] = {"127.0.0.1:" + std::to_string(port_),
                           "localhost:" + std::to_string(port_)};
    svr.set_pre_routing_handler([hosts](const httplib::Request& req, httplib::Response& res) {
      std::string host = req.get_header_value("Host");
      if (loopbackPeer(req.remote_addr) && (host == hosts[0] || host == hosts[1]))
        return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      res.set_content("Forbidden", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    });
    Flow* f = s_->flow.get();
    auto callback = [f](const httplib::Request& req, httplib::Response& res) {
      handleCallback(*f, req, res);
    };
    svr.Get("/callback", callback).Post("/callback", callback).Put("/callback", callback);
    svr.Delete("/callback", callback).Patch("/callback", callback).Options("/callback", callback);
    ended_ = s_->ended.get_future();
    thread_ = std::thread([s = s_] {
      s->svr.listen_after_bind();
      s->ended.set_value();
    });
    // Stopping a server that has not started its loop yet would not stop it.
    while (!svr.is_running() && ended_.wait_for(1ms) != std::future_status::ready) {
    }
  }

  ~Listener() {
    if (!thread_.joinable()) return;
    s_->svr.stop();
    // A client that holds a connection open without sending keeps its worker until the
    // header limit; let that finish by itself rather than hold up the caller.
    if (ended_.wait_for(1s) == std::future_status::ready)
      thread_.join();
    else
      thread_.detach();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }

 private:
  struct Shared {
    httplib::Server svr;
    std::shared_ptr<Flow> flow;
    std::promise<void> ended;
  };
  std::shared_ptr<Shared> s_;
  std::future<void> ended_;
  std::thread thread_;
  int port_ = -1;
};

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

  auto [flowCtx, endFlow] = Context::withCancel(ctx);
  FlowEnd flowEnd{endFlow};
  auto [waitCtx, wake] = Context::withCancel(flowCtx);
  auto flow = std::make_shared<Flow>();
  flow->secrets = secrets.value;
  flow->apiBase = opts.apiBase.empty() ? apiBase() : opts.apiBase;
  flow->ctx = flowCtx;
  flow->wake = wake;

  Listener listener(flow, opts.headerLimit);
  if (listener.port() <= 0) return Error("could not listen on 127.0.0.1 for the sign-in");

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
