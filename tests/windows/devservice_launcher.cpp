// brimvale-devservice-launcher: runs on Linux beside tests that run under Wine, and starts and
// stops stand-in services for them on request (POST /start, POST /stop; "crash": true ends one
// at once). Loopback only.
// Windows paths of data folders are turned into the Linux paths of the same folders through
// the Wine prefix's drive links.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <httplib.h>

#include "tests/support/devservice_harness.h"

namespace {

using nlohmann::json;

// "C:\a\b" -> "$WINEPREFIX/dosdevices/c:/a/b"; other text unchanged.
std::string unixPath(std::string p) {
  if (p.size() < 3 || p[1] != ':' || (p[2] != '\\' && p[2] != '/')) return p;
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  std::string root = prefix ? prefix : std::string(home ? home : "") + "/.wine";
  for (char& c : p)
    if (c == '\\') c = '/';
  p[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
  return root + "/dosdevices/" + p;
}

void answer(httplib::Response& res, int status, const json& v) {
  res.status = status;
  res.set_content(v.dump(), "application/json");
}

}  // namespace

int main() {
  httplib::Server svr;
  std::mutex mu;
  std::map<int, std::unique_ptr<bvtest::DevService>> running;
  int next = 0;

  // The services die with the thread that started them: the server's worker threads live as
  // long as the server.
  svr.Post("/start", [&](const httplib::Request& req, httplib::Response& res) {
    json j = json::parse(req.body, nullptr, false);
    if (!j.is_object()) return answer(res, 400, {{"error", "not a JSON object"}});
    bvtest::DevServiceOptions o;
    o.studio = j.value("studio", o.studio);
    o.studioSlug = j.value("studio_slug", "");
    o.quota = j.value("quota", int64_t(0));
    o.autoApprove = j.value("auto_approve", false);
    o.extraArgs = j.value("extra_args", std::vector<std::string>());
    o.dataDir = unixPath(j.value("data_dir", ""));
    auto service = std::make_unique<bvtest::DevService>(o);
    if (!service->ok()) return answer(res, 500, {{"error", service->startError()}});
    std::string base = service->baseURL();
    std::lock_guard lk(mu);
    running[++next] = std::move(service);
    answer(res, 200, {{"id", next}, {"base_url", base}});
  });
  svr.Post("/stop", [&](const httplib::Request& req, httplib::Response& res) {
    json j = json::parse(req.body, nullptr, false);
    std::unique_ptr<bvtest::DevService> gone;
    bool crash = j.is_object() && j.value("crash", false);
    {
      std::lock_guard lk(mu);
      auto it = j.is_object() ? running.find(j.value("id", 0)) : running.end();
      if (it == running.end()) return answer(res, 404, {{"error", "no such instance"}});
      gone = std::move(it->second);
      running.erase(it);
    }
    if (crash) gone->crash();
    gone.reset();  // stops it, outside the lock
    answer(res, 200, json::object());
  });

  int port = svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fputs("brimvale-devservice-launcher: cannot listen on 127.0.0.1\n", stderr);
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  return svr.listen_after_bind() ? 0 : 1;
}
