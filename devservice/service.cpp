/*
 * Builds the HTTP or HTTPS server over one store and takes it through its life: construct, bind,
 * run, stop. The constructor sets the limits, the guard in front of /_dev/ and the routes, and
 * opens no socket. Its failures are kept as state and reported by bind, which also creates the
 * data folders and settles the port and base URL. A request passes the guard first, then the
 * routes in the order they were added, and last the catch-all handlers.
 */
#include "devservice/service.h"

#include <cctype>
#include <cerrno>
#include <system_error>

#include "devservice/http_util.h"
#include "platform/sockets.h"

namespace bv::dev {
namespace {

// Connections are kept alive by the uploader (up to 8 idle ones per host) while many bodies
// stream at once; each open connection holds a thread.
constexpr size_t kThreads = 64;

// The slash in the prefix keeps a path like /_devices out of the match.
bool isDevPath(const std::string& path) { return path == "/_dev" || path.rfind("/_dev/", 0) == 0; }

// A colon means an IPv6 address, which a URL needs in brackets: ::1 becomes [::1].
std::string hostForURL(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A certificate or key that cannot be loaded raises nothing here; bind finds it through
// is_valid().
std::unique_ptr<httplib::Server> makeServer(const Config& cfg) {
  if (cfg.tlsCert.empty()) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(cfg.tlsCert.c_str(), cfg.tlsKey.c_str());
}

}  // namespace

// Members are initialised in the order the class declares them, so cfg_ is filled before controls_
// and server_ read it. The parameter cfg has been moved from by then and must not be used.
Service::Service(Config cfg, std::unique_ptr<Store> store)
    : cfg_(std::move(cfg)),
      store_(std::move(store)),
      controls_(cfg_.autoApprove ? Approval::allow : Approval::off),
      server_(makeServer(cfg_)) {
  std::filesystem::path data(cfg_.dataDir);
  objectsDir_ = data / "objects";
  incomingDir_ = data / "incoming";
  // An empty id is how a failed set-up shows; bind turns it into an error.
  demoStudioID_ = store_->ensureDemoStudio(cfg_.studio, cfg_.studioSlug, cfg_.quota).id;

  server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };  // owned by httplib
  server_->set_keep_alive_max_count(1000);
  server_->set_keep_alive_timeout(10);
  server_->set_read_timeout(30);
  server_->set_write_timeout(30);
  server_->set_tcp_nodelay(true);
  // The library's default shares the address with any other listener (SO_REUSEPORT).
  server_->set_socket_options(
      [](socket_t sock) { setListenerOptions(static_cast<std::uintptr_t>(sock)); });
  // The connection is closed because the request body may be only partly read, and its rest would
  // be taken for the next request.
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        answerError(res, 500, "Something went wrong on the service.");
        closeAfter(res);
      });
  // Runs before any route is looked up. Unhandled lets the request go on to the routes; Handled
  // ends it with the refusal written here.
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!isDevPath(req.path)) return httplib::Server::HandlerResponse::Unhandled;
    if (!loopbackRequest(req))
      answerError(res, 403, "The /_dev/ surface is for loopback callers only.");
    else if (foreignOrigin(req))
      answerError(res, 403, "The /_dev/ surface takes no calls from other sites.");
    else
      return httplib::Server::HandlerResponse::Unhandled;
    closeAfter(res);
    return httplib::Server::HandlerResponse::Handled;
  });

  // The library takes the first handler that matches, so the catch-all patterns below must stay
  // after these calls.
  addDevRoutes(*server_, *this);
  addAPIRoutes(*server_, *this);
  addStorageRoutes(*server_, *this);
  addSiteRoutes(*server_, *this);

  // Anything else: not found, as JSON.
  auto notFound = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    if (!isDevPath(req.path)) controls_.countCall(req.method + " " + req.path);
    drainBody(reader);
    // A PUT to /storage/XYZ misses the hex pattern of the storage route and lands here, so it gets
    // 403 like a bad link does there.
    answerError(res, req.path.rfind("/storage/", 0) == 0 ? 403 : 404, "Not found.");
    closeAfter(res);
  };
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    if (!isDevPath(req.path)) controls_.countCall(req.method + " " + req.path);
    answerError(res, 404, "Not found.");
  });
  server_->Post(".*", notFound);
  server_->Put(".*", notFound);
  server_->Patch(".*", notFound);
  server_->Delete(".*", notFound);
}

bool Service::bind(std::string& err) {
  std::error_code ec;
  std::filesystem::create_directories(objectsDir_, ec);
  // Skipped after a failure, so that ec still holds the first error.
  if (!ec) std::filesystem::create_directories(incomingDir_, ec);
  if (ec) {
    err = "cannot create " + objectsDir_.parent_path().string() + ": " + ec.message();
    return false;
  }
  if (demoStudioID_.empty()) {
    err = "cannot set up the demo studio";
    return false;
  }
  if (!server_->is_valid()) {
    err = "cannot use the TLS certificate " + cfg_.tlsCert + " with the key " + cfg_.tlsKey;
    return false;
  }
  // Cleared so that an older error is not reported as the reason for a failed bind.
  errno = 0;
  if (cfg_.port == 0) {
    port_ = server_->bind_to_any_port(cfg_.host);
  } else if (server_->bind_to_port(cfg_.host, cfg_.port)) {
    port_ = cfg_.port;
  }
  if (port_ <= 0) {
    // The library keeps the error of its failed bind or listen in errno.
    std::string why = errno ? std::generic_category().message(errno) : "unknown reason";
    // The reason follows a colon, so "Address already in use" starts in lower case.
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    err =
        "cannot listen on " + hostForURL(cfg_.host) + ":" + std::to_string(cfg_.port) + ": " + why;
    return false;
  }
  baseURL_ = (cfg_.tlsCert.empty() ? "http://" : "https://") + hostForURL(cfg_.host) + ":" +
             std::to_string(port_);
  return true;
}

void Service::run() { server_->listen_after_bind(); }

// Sleepers are ended first: run returns only when the worker threads are done, and a handler still
// asleep would hold that up.
void Service::stop() {
  controls_.stopSleepers();
  server_->stop();
}

}  // namespace bv::dev
