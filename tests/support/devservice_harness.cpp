/*
 * Drives a development service over HTTP on behalf of tests. Requests go out through get, post or
 * put, each with a client of its own, and come back as an HttpAnswer that holds either a response
 * or an error text. Faults, quotas and revocations are set by posting JSON under /_dev/, while the
 * gallery and photo helpers go through the device API with a token. The helpers reduce a failed
 * request to a plain value such as false, -1 or an empty string, so a test has to check what it
 * gets back.
 */
#include "tests/support/devservice_harness.h"

#include <atomic>
#include <cctype>

#include <httplib.h>

namespace bvtest {
namespace {

using nlohmann::json;

// Without a response only the error text is filled in, and the callers that look for status 200
// treat that like a refusal.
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

// A new client for each request means that a connection the service dropped or reset is not
// carried into the next one. The timeouts are in seconds.
std::unique_ptr<httplib::Client> clientFor(const std::string& origin) {
  auto c = std::make_unique<httplib::Client>(origin);
  c->set_connection_timeout(5);
  c->set_read_timeout(60);
  c->set_write_timeout(60);
  return c;
}

}  // namespace

// HTTP header names ignore case, so "ETag" also finds "etag". The first match wins, and a missing
// header looks the same as an empty one.
std::string HttpAnswer::header(const std::string& name) const {
  auto same = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts matter because tolower is undefined for a negative char, which a byte above 127
    // can be.
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  };
  for (const auto& [k, v] : headers)
    if (same(k, name)) return v;
  return {};
}

nlohmann::json HttpAnswer::json() const {
  // The false turns parse exceptions off. A body that is not JSON becomes null, on which
  // contains() is simply false, so callers can test for a key without checking first.
  auto v = json::parse(body, nullptr, false);
  return v.is_discarded() ? nlohmann::json() : v;
}

HttpAnswer DevService::get(const std::string& path,
                           const std::map<std::string, std::string>& headers) {
  std::string origin = baseURL_, rel = path;
  // A path that begins with "http" is taken as a full URL and sent to its own origin instead of
  // the service's.
  if (path.rfind("http", 0) == 0) splitURL(path, origin, rel);
  return toAnswer(clientFor(origin)->Get(rel, toHeaders(headers)));
}

HttpAnswer DevService::post(const std::string& path, const std::string& body,
                            const std::map<std::string, std::string>& headers) {
  std::string origin = baseURL_, rel = path;
  if (path.rfind("http", 0) == 0) splitURL(path, origin, rel);
  return toAnswer(clientFor(origin)->Post(rel, toHeaders(headers), body, "application/json"));
}

HttpAnswer DevService::api(const std::string& path, const nlohmann::json& body,
                           const std::string& token) {
  std::map<std::string, std::string> headers;
  // An empty token sends no header at all, which lets a test make a call without credentials.
  if (!token.empty()) headers["Authorization"] = "Device " + token;
  return post(path, body.dump(), headers);
}

HttpAnswer DevService::put(const std::string& url, const std::string& body,
                           const std::string& contentType) {
  std::string origin, rel;
  // The URL has to be absolute, since baseURL_ is not used here; storeBody passes on the one the
  // service handed out.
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

// Holds the fields that the fault calls below share. An empty method is left out and not sent as
// an empty string.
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

bool DevService::dropNext(const std::string& path, int count, bool before,
                          const std::string& method) {
  json r = rule(path, count, method);
  r["before"] = before;
  return devOK("drop", r);
}

bool DevService::resetNext(const std::string& path, int count, const std::string& method) {
  json r = rule(path, count, method);
  // Uses the same endpoint as dropNext; the "reset" field in place of "before" tells the two
  // apart.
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

// Gives -1 for a failed call, so that 0 can still mean that nothing was revoked.
int revokedCount(const HttpAnswer& a) {
  json v = a.json();
  return a.status == 200 && v.contains("revoked") ? v["revoked"].get<int>() : -1;
}

}  // namespace

int DevService::revokeToken(const std::string& token) {
  return revokedCount(devCall("revoke", {{"token", token}}));
}

int DevService::revokeStudio(const std::string& studioID) {
  return revokedCount(devCall("revoke", {{"studio_id", studioID}}));
}

// An explicit empty object, because a default json value would be sent as null. The three revoke
// calls share one endpoint and differ only in the key they send.
int DevService::revokeAll() { return revokedCount(devCall("revoke", json::object())); }

bool DevService::setQuota(int64_t limitBytes, const std::string& studioID) {
  json body = {{"limit_bytes", limitBytes}};
  if (!studioID.empty()) body["studio_id"] = studioID;
  return devOK("quota", body);
}

bool DevService::setAutoApprove(const std::string& mode) {
  return devOK("auto-approve", {{"mode", mode}});
}

bool DevService::reset() { return devOK("reset", json::object()); }

std::string DevService::mintToken(const std::string& studioID, const std::string& device) {
  json body = {{"device", device}};
  if (!studioID.empty()) body["studio_id"] = studioID;
  HttpAnswer a = devCall("token", body);
  json v = a.json();
  return a.status == 200 && v.contains("token") ? v["token"].get<std::string>() : std::string();
}

std::string DevService::addStudio(const std::string& name, const std::string& slug,
                                  int64_t limitBytes) {
  json body = {{"name", name}, {"slug", slug}};
  // A limit of zero or less is left out of the request, so it does not reach the service as a
  // quota.
  if (limitBytes > 0) body["limit_bytes"] = limitBytes;
  HttpAnswer a = devCall("studio", body);
  json v = a.json();
  return a.status == 200 && v.contains("studio_id") ? v["studio_id"].get<std::string>()
                                                    : std::string();
}

// Returns null for anything but status 200, which is why callers check is_object() before they
// index into it.
nlohmann::json DevService::state() {
  HttpAnswer a = get("/_dev/state");
  return a.status == 200 ? a.json() : json();
}

int64_t DevService::calls(const std::string& methodAndPath) {
  json s = state();
  // A failed state request gives 0 just like a path with no calls, so a 0 alone does not show that
  // the service was reachable.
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

// Takes three requests in a fixed order: ask for an upload link for this key and size, put the
// bytes there, then report the key as complete. A failure at one step skips the rest.
bool DevService::storeBody(const std::string& token, const std::string& key,
                           const std::string& mime, const std::string& body) {
  HttpAnswer link =
      api("/api/device/upload-url", {{"key", key}, {"mime", mime}, {"size", body.size()}}, token);
  json v = link.json();
  if (link.status != 200 || !v.contains("put_url")) return false;
  HttpAnswer stored = put(v["put_url"].get<std::string>(), body, mime);
  // The upload may answer with any 2xx status, whereas the API calls must give exactly 200.
  if (stored.status < 200 || stored.status > 299) return false;
  return api("/api/device/upload-complete", {{"key", key}}, token).status == 200;
}

std::string DevService::seedPhoto(const std::string& token, const std::string& galleryID,
                                  const std::string& setID, const std::string& filename,
                                  size_t origSize) {
  // The storage keys begin with the studio's id, which the token alone does not tell, so the
  // service is asked for it first.
  json me = api("/api/device/me", json::object(), token).json();
  if (!me.contains("studio_id")) return {};
  // Shared by all DevService objects in the process, and the port is part of the id as well. On
  // port 4100 the first photo is "seed-4100-1", and its original is stored under
  // "studios/<studio>/<gallery>/orig/seed-4100-1.jpg".
  static std::atomic<int> serial{0};
  std::string id = "seed-" + std::to_string(port_) + "-" + std::to_string(++serial);
  std::string base = "studios/" + me["studio_id"].get<std::string>() + "/" + galleryID;
  std::string orig = base + "/orig/" + id + ".jpg", web = base + "/web/" + id + ".jpg",
              thumb = base + "/thumb/" + id + ".jpg";
  // The || stops at the first upload that fails, and no photo row is sent then. The bodies are
  // plain text and not real images; only the original's size can be chosen.
  if (!storeBody(token, thumb, "image/jpeg", "thumb") ||
      !storeBody(token, web, "image/jpeg", "web") ||
      !storeBody(token, orig, "image/jpeg", std::string(origSize, 'o')))
    return {};
  // Sent last, once its three files are stored. The width and height are fixed values and not read
  // from the bodies.
  json row = {{"id", id},
              {"gallery_id", galleryID},
              {"set_id", setID},
              {"filename", filename},
              {"mime", "image/jpeg"},
              {"width", 4000},
              {"height", 3000},
              {"taken_at", nullptr},
              {"key_orig", orig},
              {"key_web", web},
              {"key_thumb", thumb}};
  return api("/api/device/photo", row, token).status == 200 ? id : std::string();
}

}  // namespace bvtest
