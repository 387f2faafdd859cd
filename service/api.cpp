/*
 * Talks to the server's device API with JSON over HTTP. The public calls, apart from the health
 * probe, build a request object where they need one and go through post, which sends it, maps
 * failures to errors and hands a good answer to the caller's decode function. That function fills
 * a local variable of the caller, which is returned only when post reports no error.
 */
#include "service/api.h"

#include <algorithm>
#include <cctype>

#include "service/config.h"

namespace bv {
namespace {

// 4 MiB, passed with each post as the limit for the answer.
constexpr size_t kMaxAnswer = 4 << 20;

// An answer is one JSON object; a null reads as an empty one.
bool isEnvelope(const Json& j) { return j.is_object() || j.is_null(); }

bool contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

HTTPOptions jsonClientOptions() {
  // The 45 seconds are set as one total for the call, whereas the storage options below set
  // separate times for connecting and for waiting on headers and leave the total at its default.
  HTTPOptions o;
  o.total = std::chrono::seconds(45);
  o.idlePerHost = 2;
  return o;
}

HTTPOptions storageClientOptions() {
  HTTPOptions o;
  o.connect = std::chrono::seconds(20);
  o.keepAlive = std::chrono::seconds(30);
  o.headerWait = std::chrono::seconds(120);
  o.idlePerHost = 8;
  o.idleClose = std::chrono::seconds(90);
  return o;
}

API::API(std::string token, std::string base)
    : Token(std::move(token)),
      Base(std::move(base)),
      hc(jsonClientOptions()),
      up(storageClientOptions()) {}

std::shared_ptr<API> NewAPI(const std::string& token) { return NewAPI(token, apiBase()); }

std::shared_ptr<API> NewAPI(const std::string& token, const std::string& base) {
  return std::make_shared<API>(token, base);
}

// Knows a network failure by its error identity first, then by words in the lower-cased text, so
// "Connection refused" and "unexpected EOF" both match.
bool isNetErr(const Error& err) {
  if (!err) return false;
  if (is(err, errExchange)) return true;
  std::string t = err.text();
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return contains(t, "connection") || contains(t, "no such host") || contains(t, "eof") ||
         contains(t, "timeout");
}

Error API::sendFailure(const Context& ctx, const Error& err) {
  // The context is asked first, so a cancelled or timed-out call reports that and not a missing
  // connection, even if the error text mentions a timeout.
  if (Error e = ctx.err()) return e;
  if (isNetErr(err)) return errNoInternet;
  return err;
}

Error API::post(const Context& ctx, const std::string& path, const Json* payload,
                const Decode& decode) const {
  // Calls without a payload still send an empty JSON object. The request only points to reader, so
  // it has to live until Do returns.
  std::string body = payload ? encodeJSONCompact(*payload) : "{}";
  BytesReader reader(body);
  HTTPRequest req;
  req.method = "POST";
  req.url = Base + path;
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", kUserAgent}};
  // An empty token sends no Authorization header at all, as a client that has yet to claim a token
  // needs.
  if (!Token.empty()) req.headers.emplace_back("Authorization", "Device " + Token);
  req.body = &reader;
  req.bodySize = int64_t(body.size());
  req.maxAnswer = kMaxAnswer;
  req.stallLimit = callStallLimit;

  Result<HTTPResponse> res = hc.Do(ctx, req);
  if (res.err) return sendFailure(ctx, res.err);
  const HTTPResponse& r = res.value;
  // These two statuses have errors of their own and must be tested before the general range check,
  // which would turn them into plain server errors.
  if (r.Status == 401) return errNotConnected;
  if (r.Status == 402) return errStorageFull;
  if (r.Status < 200 || r.Status > 299) {
    std::string msg;
    // The server's own "error" text is preferred; without one, status 500 reads "Server error
    // (500)".
    if (auto j = parseJSON(r.Body)) readField(*j, "error", msg);
    if (msg.empty()) msg = "Server error (" + std::to_string(r.Status) + ")";
    return Error::api(r.Status, msg);
  }
  // Without a decode function any 2xx status is success and the body is not looked at.
  if (!decode) return {};
  auto j = parseJSON(r.Body);
  // A 2xx answer that is not JSON or lacks the expected shape is reported as a 502, so callers
  // handle it like other server errors.
  if (!j || !decode(*j)) return Error::api(502, "Unexpected answer from the server");
  return {};
}

Result<Me> API::Me(const Context& ctx) const {
  // The bv:: is needed because inside the class Me names this method.
  bv::Me m;
  Error err = post(ctx, "/api/device/me", nullptr, [&](const Json& j) { return fromJSON(j, m); });
  if (err) return err;
  return m;
}

Result<std::vector<Gallery>> API::Galleries(const Context& ctx) const {
  std::vector<Gallery> list;
  Error err = post(ctx, "/api/device/galleries", nullptr,
                   [&](const Json& j) { return isEnvelope(j) && readList(j, "galleries", list); });
  if (err) return err;
  return list;
}

Result<Gallery> API::CreateGallery(const Context& ctx, const std::string& title,
                                   const std::string& date) const {
  Json req{{"title", title}, {"date", date}};
  Gallery g;
  Error err = post(ctx, "/api/device/gallery", &req, [&](const Json& j) {
    const Json* v = member(j, "gallery");
    // An answer without "gallery" is accepted and leaves g as it was constructed; one that is
    // present must decode.
    return isEnvelope(j) && (!v || fromJSON(*v, g));
  });
  if (err) return err;
  return g;
}

Result<std::string> API::EnsureSection(const Context& ctx, const std::string& galleryID,
                                       const std::string& name) const {
  Json req{{"gallery_id", galleryID}, {"name", name}};
  std::string id;
  Error err = post(ctx, "/api/device/section", &req,
                   [&](const Json& j) { return isEnvelope(j) && readField(j, "set_id", id); });
  if (err) return err;
  return id;
}

Result<std::vector<ExistingPhoto>> API::Existing(const Context& ctx,
                                                 const std::string& galleryID) const {
  Json req{{"gallery_id", galleryID}};
  std::vector<ExistingPhoto> photos;
  Error err = post(ctx, "/api/device/existing", &req,
                   [&](const Json& j) { return isEnvelope(j) && readList(j, "photos", photos); });
  if (err) return err;
  return photos;
}

Error API::AddPhoto(const Context& ctx, const PhotoRow& row) const {
  Json req = toJSON(row);
  return post(ctx, "/api/device/photo", &req);
}

Result<Claimed> API::Claim(const Context& ctx, const std::string& code,
                           const std::string& verifier) const {
  Json req{{"code", code}, {"verifier", verifier}};
  Claimed c;
  Error err = post(ctx, "/api/device/claim", &req, [&](const Json& j) {
    bool ok = isEnvelope(j) && readField(j, "token", c.Token);
    // The studio name is read before ok is tested, so both reads are attempted, but decoding
    // succeeds only if both do.
    return readField(j, "studio_name", c.StudioName) && ok;
  });
  if (err) return err;
  return c;
}

Error API::SignOut(const Context& ctx) const { return post(ctx, "/api/device/signout"); }

bool API::Online(const Context& ctx) const {
  // The probe gets a time limit of its own under the caller's context, so it ends at whichever
  // comes first. It skips post, and any failure or status other than 200 simply reads as offline.
  auto [probe, cancel] = Context::withTimeout(ctx, probeLimit);
  HTTPRequest req;
  req.url = Base + "/health";
  Result<HTTPResponse> res = hc.Do(probe, req);
  cancel();
  return res.ok() && res.value.Status == 200;
}

}  // namespace bv
