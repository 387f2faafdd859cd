// The test harness on Windows: the stand-in is the native Linux program, started and stopped
// on request by brimvale-devservice-launcher, whose address BRIMVALE_DEVSERVICE_LAUNCHER gives.
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include <httplib.h>

#include "tests/support/devservice_harness.h"

namespace bvtest {
namespace {

using nlohmann::json;

std::string launcher() {
  char buf[256];
  DWORD n = GetEnvironmentVariableA("BRIMVALE_DEVSERVICE_LAUNCHER", buf, sizeof buf);
  // The call gives 0 for an unset variable and the needed size when buf is too small, so only a
  // length below 256 means that buf holds the value.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// One call to the launcher; the answer's JSON, or an object with "error".
json launcherCall(const std::string& path, const json& body) {
  std::string base = launcher();
  if (base.empty()) return {{"error", "BRIMVALE_DEVSERVICE_LAUNCHER is not set"}};
  httplib::Client c(base);
  c.set_connection_timeout(5);
  // The launcher answers /start only after the service has started or failed, so reading is given
  // far longer than connecting.
  c.set_read_timeout(60);
  auto r = c.Post(path, body.dump(), "application/json");
  if (!r) return {{"error", "launcher: " + httplib::to_string(r.error())}};
  // With exceptions off, bad JSON gives a discarded value, which the object check below turns into
  // an error.
  json v = json::parse(r->body, nullptr, false);
  if (!v.is_object()) return {{"error", "launcher answered " + std::to_string(r->status)}};
  return v;
}

}  // namespace

// Does not throw when the start fails; the reason is left in startError_ for the caller to check.
DevService::DevService(DevServiceOptions opts) : opts_(std::move(opts)) {
  if (opts_.dataDir.empty()) {
    // Held as a member so that the folder lasts as long as the service that uses it.
    ownDir_ = std::make_unique<TempDir>();
    dataDir_ = ownDir_->str();
  } else {
    dataDir_ = opts_.dataDir;
  }
  json req = {{"studio", opts_.studio},        {"studio_slug", opts_.studioSlug},
              {"quota", opts_.quota},          {"auto_approve", opts_.autoApprove},
              {"extra_args", opts_.extraArgs}, {"data_dir", dataDir_}};
  json v = launcherCall("/start", req);
  if (v.contains("error") || !v.contains("id")) {
    startError_ = v.value("error", std::string("launcher gave no instance"));
    return;
  }
  // This is the launcher's instance number, not a process id. Numbers start at 1, so a positive
  // value means there is something to stop.
  pid_ = v["id"].get<int>();
  baseURL_ = v.value("base_url", "");
  port_ = std::atoi(baseURL_.substr(baseURL_.rfind(':') + 1).c_str());
  if (port_ <= 0) {
    startError_ = "unexpected address " + baseURL_;
    // The launcher did start an instance, so it is stopped and not left running.
    stop();
  }
}

DevService::~DevService() { stop(); }

void DevService::crash() {
  if (pid_ > 0) launcherCall("/stop", {{"id", pid_}, {"crash", true}});
  // The launcher has already dropped this id, so the second request only gets an error, which is
  // ignored. The call is here to clear pid_ and port_.
  stop();
}

void DevService::stop() {
  if (pid_ > 0) launcherCall("/stop", {{"id", pid_}});
  // Makes a later stop, such as the destructor's, send nothing.
  pid_ = -1;
  port_ = 0;
}

std::string rawExchange(int port, const std::string& bytes, bool closeSending) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A failed connection gives an empty answer, the same as a peer that sends nothing.
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
    // Ends only the sending side, so the peer sees the end of input while its answer can still be
    // read.
    if (closeSending) shutdown(s, SD_SEND);
    char buf[4096];
    // Reads until the peer closes or an error occurs, so a peer that holds the connection open
    // keeps this call waiting.
    int n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  }
  closesocket(s);
  return answer;
}

}  // namespace bvtest
