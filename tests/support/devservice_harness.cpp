#include "tests/support/devservice_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <httplib.h>

namespace bvtest {
namespace {

using nlohmann::json;

constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(5);
const std::string kListening = "listening on ";

// Reads one line from fd, waiting at most until deadline.
bool readLine(int fd, std::chrono::steady_clock::time_point deadline, std::string& line) {
  line.clear();
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

HttpAnswer toAnswer(const httplib::Result& r) {
  HttpAnswer a;
  if (!r) {
    a.error = httplib::to_string(r.error());
    return a;
  }
  a.status = r->status;
  a.body = r->body;
  for (const auto& [k, v] : r->headers) a.headers.emplace(k, v);
  return a;
}

httplib::Headers toHeaders(const std::map<std::string, std::string>& h) {
  httplib::Headers out;
  for (const auto& [k, v] : h) out.emplace(k, v);
  return out;
}

// Splits "http://host:port/path?q" into "http://host:port" and "/path?q".
void splitURL(const std::string& url, std::string& origin, std::string& path) {
  size_t scheme = url.find("://");
  size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  origin = url.substr(0, slash);
  path = slash == std::string::npos ? "/" : url.substr(slash);
}

std::unique_ptr<httplib::Client> clientFor(const std::string& origin) {
  auto c = std::make_unique<httplib::Client>(origin);
  c->set_connection_timeout(5);
  c->set_read_timeout(60);
  c->set_write_timeout(60);
  return c;
}

}  // namespace

std::string HttpAnswer::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

nlohmann::json HttpAnswer::json() const {
  auto v = json::parse(body, nullptr, false);
  return v.is_discarded() ? nlohmann::json() : v;
}

DevService::DevService(DevServiceOptions opts) : opts_(std::move(opts)) {
  // The service closes connections whose bodies it refuses; a client still sending must get an
  // error, not a signal that ends the test.
  signal(SIGPIPE, SIG_IGN);
  if (opts_.dataDir.empty()) {
    ownDir_ = std::make_unique<TempDir>();
    dataDir_ = ownDir_->str();
  } else {
    dataDir_ = opts_.dataDir;
  }
  std::vector<std::string> args = {BRIMVALE_DEVSERVICE_PATH, "--listen", "127.0.0.1:0",
                                   "--data", dataDir_, "--studio", opts_.studio};
  if (!opts_.studioSlug.empty()) args.insert(args.end(), {"--studio-slug", opts_.studioSlug});
  if (opts_.quota > 0) args.insert(args.end(), {"--quota", std::to_string(opts_.quota)});
  if (opts_.autoApprove) args.push_back("--auto-approve");
  args.insert(args.end(), opts_.extraArgs.begin(), opts_.extraArgs.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    startError_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The service dies with the test process, so a
    // crashed test never leaves it running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(fds[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  outFd_ = fds[0];
  if (pid < 0) {
    startError_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  pid_ = pid;

  std::string line;
  if (!readLine(outFd_, std::chrono::steady_clock::now() + kStartTimeout, line) ||
      line.rfind(kListening, 0) != 0) {
    startError_ = "brimvale-devservice did not report that it listens (got \"" + line + "\")";
    stop();
    return;
  }
  baseURL_ = line.substr(kListening.size());
  port_ = std::atoi(baseURL_.substr(baseURL_.rfind(':') + 1).c_str());
  if (port_ <= 0) {
    startError_ = "unexpected address " + baseURL_;
    stop();
  }
}

DevService::~DevService() { stop(); }

void DevService::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
  }
  port_ = 0;
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
}

HttpAnswer DevService::get(const std::string& path, const std::map<std::string, std::string>& headers) {
  std::string origin = baseURL_, rel = path;
  if (path.rfind("http", 0) == 0) splitURL(path, origin, rel);
  return toAnswer(clientFor(origin)->Get(rel, toHeaders(headers)));
}

HttpAnswer DevService::post(const std::string& path, const std::string& body,
                            const std::map<std::string, std::string>& headers) {
  std::string origin = baseURL_, rel = path;
  if (path.rfind("http", 0) == 0) splitURL(path, origin, rel);
  return toAnswer(clientFor(origin)->Post(rel, toHeaders(headers), body, "application/json"));
}

HttpAnswer DevService::api(const std::string& path, const nlohmann::json& body, const std::string& token) {
  std::map<std::string, std::string> headers;
  if (!token.empty()) headers["Authorization"] = "Device " + token;
  return post(path, body.dump(), headers);
}

HttpAnswer DevService::put(const std::string& url, const std::string& body, const std::string& contentType) {
  std::string origin, rel;
  splitURL(url, origin, rel);
  return toAnswer(clientFor(origin)->Put(rel, body, contentType));
}

HttpAnswer DevService::devCall(const std::string& path, const nlohmann::json& body) {
  return post("/_dev/" + path, body.dump());
}

bool DevService::devOK(const std::string& path, const nlohmann::json& body) {
  return devCall(path, body).status == 200;
}

namespace {

json rule(const std::string& path, int count, const std::string& method) {
  json r = {{"path", path}, {"count", count}};
  if (!method.empty()) r["method"] = method;
  return r;
}

}  // namespace

bool DevService::failNext(const std::string& path, int count, int status, const std::string& body,
                          const std::string& method) {
  json r = rule(path, count, method);
  r["status"] = status;
  r["body"] = body;
  return devOK("fail", r);
}

bool DevService::delayNext(const std::string& path, int count, std::chrono::milliseconds delay,
                           const std::string& method) {
  json r = rule(path, count, method);
  r["ms"] = delay.count();
  return devOK("delay", r);
}

bool DevService::dropNext(const std::string& path, int count, bool before, const std::string& method) {
  json r = rule(path, count, method);
  r["before"] = before;
  return devOK("drop", r);
}

bool DevService::resetNext(const std::string& path, int count, const std::string& method) {
  json r = rule(path, count, method);
  r["reset"] = true;
  return devOK("drop", r);
}

bool DevService::stallNext(const std::string& path, int count, int64_t minLength,
                           std::chrono::milliseconds hold, const std::string& method) {
  json r = rule(path, count, method);
  r["min_length"] = minLength;
  r["ms"] = hold.count();
  return devOK("stall", r);
}

bool DevService::setBandwidth(int64_t bytesPerSec) {
  return devOK("bandwidth", {{"bytes_per_sec", bytesPerSec}});
}

bool DevService::setHealth(bool up) { return devOK("health", {{"up", up}}); }

namespace {

int revokedCount(const HttpAnswer& a) {
  json v = a.json();
  return a.status == 200 && v.contains("revoked") ? v["revoked"].get<int>() : -1;
}

}  // namespace

int DevService::revokeToken(const std::string& token) { return revokedCount(devCall("revoke", {{"token", token}})); }

int DevService::revokeStudio(const std::string& studioID) {
  return revokedCount(devCall("revoke", {{"studio_id", studioID}}));
}

int DevService::revokeAll() { return revokedCount(devCall("revoke", json::object())); }

bool DevService::setQuota(int64_t limitBytes, const std::string& studioID) {
  json body = {{"limit_bytes", limitBytes}};
  if (!studioID.empty()) body["studio_id"] = studioID;
  return devOK("quota", body);
}

bool DevService::setAutoApprove(const std::string& mode) { return devOK("auto-approve", {{"mode", mode}}); }

bool DevService::reset() { return devOK("reset", json::object()); }

std::string DevService::mintToken(const std::string& studioID, const std::string& device) {
  json body = {{"device", device}};
  if (!studioID.empty()) body["studio_id"] = studioID;
  HttpAnswer a = devCall("token", body);
  json v = a.json();
  return a.status == 200 && v.contains("token") ? v["token"].get<std::string>() : std::string();
}

std::string DevService::addStudio(const std::string& name, const std::string& slug, int64_t limitBytes) {
  json body = {{"name", name}, {"slug", slug}};
  if (limitBytes > 0) body["limit_bytes"] = limitBytes;
  HttpAnswer a = devCall("studio", body);
  json v = a.json();
  return a.status == 200 && v.contains("studio_id") ? v["studio_id"].get<std::string>() : std::string();
}

nlohmann::json DevService::state() {
  HttpAnswer a = get("/_dev/state");
  return a.status == 200 ? a.json() : json();
}

int64_t DevService::calls(const std::string& methodAndPath) {
  json s = state();
  if (!s.is_object() || !s["calls"].contains(methodAndPath)) return 0;
  return s["calls"][methodAndPath].get<int64_t>();
}

std::string DevService::demoStudioID() {
  json s = state();
  if (!s.is_object()) return {};
  for (const auto& st : s["studios"])
    if (st.value("demo", false)) return st.value("id", "");
  return {};
}

std::string DevService::createGallery(const std::string& token, const std::string& title,
                                      const std::string& date) {
  HttpAnswer a = api("/api/device/gallery", {{"title", title}, {"date", date}}, token);
  json v = a.json();
  if (a.status != 200 || !v.contains("gallery")) return {};
  return v["gallery"].value("id", "");
}

bool DevService::storeBody(const std::string& token, const std::string& key, const std::string& mime,
                           const std::string& body) {
  HttpAnswer link = api("/api/device/upload-url", {{"key", key}, {"mime", mime}, {"size", body.size()}}, token);
  json v = link.json();
  if (link.status != 200 || !v.contains("put_url")) return false;
  HttpAnswer stored = put(v["put_url"].get<std::string>(), body, mime);
  if (stored.status < 200 || stored.status > 299) return false;
  return api("/api/device/upload-complete", {{"key", key}}, token).status == 200;
}

std::string DevService::seedPhoto(const std::string& token, const std::string& galleryID,
                                  const std::string& setID, const std::string& filename,
                                  size_t origSize) {
  json me = api("/api/device/me", json::object(), token).json();
  if (!me.contains("studio_id")) return {};
  static std::atomic<int> serial{0};
  std::string id = "seed-" + std::to_string(port_) + "-" + std::to_string(++serial);
  std::string base = "studios/" + me["studio_id"].get<std::string>() + "/" + galleryID;
  std::string orig = base + "/orig/" + id + ".jpg", web = base + "/web/" + id + ".jpg",
              thumb = base + "/thumb/" + id + ".jpg";
  if (!storeBody(token, thumb, "image/jpeg", "thumb") || !storeBody(token, web, "image/jpeg", "web") ||
      !storeBody(token, orig, "image/jpeg", std::string(origSize, 'o')))
    return {};
  json row = {{"id", id},           {"gallery_id", galleryID}, {"set_id", setID},
              {"filename", filename}, {"mime", "image/jpeg"}, {"width", 4000},
              {"height", 3000},     {"taken_at", nullptr},    {"key_orig", orig},
              {"key_web", web},     {"key_thumb", thumb}};
  return api("/api/device/photo", row, token).status == 200 ? id : std::string();
}

std::string devServicePath() { return BRIMVALE_DEVSERVICE_PATH; }

std::string rawExchange(int port, const std::string& bytes, bool closeSending) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!write(fd, bytes.data(), bytes.size());
    if (closeSending) shutdown(fd, SHUT_WR);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

}  // namespace bvtest
