// The /_dev/ surface for tests and demos: fault rules, switches, tokens and the stored state.
#include <functional>

#include "devservice/checks.h"
#include "devservice/http_util.h"
#include "devservice/ids.h"
#include "devservice/service.h"

namespace bv::dev {
namespace {

constexpr size_t kMaxDevBody = 64 * 1024;

// Lives on the stack for one request and only borrows the service, answer and parsed body, so a
// handler must not keep it. The readers below share one contract: a missing or null key returns
// true and leaves out untouched, so what the handler put there beforehand is the default. On false
// the 400 is already written and the handler must just return.
struct DevCall {
  Service& svc;
  httplib::Response& res;
  const Json& body;

  bool refuse(const std::string& text) {
    answerError(res, 400, text);
    return false;
  }

  // Optional text; false (with the answer) when present but not text.
  bool text(const char* key, std::string& out) {
    const Json* v = member(body, key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return refuse(std::string("\"") + key + "\" must be text.");
    out = v->get<std::string>();
    return true;
  }

  // Optional whole number within [lo, hi].
  bool number(const char* key, int64_t& out, int64_t lo, int64_t hi) {
    const Json* v = member(body, key);
    if (!v || v->is_null()) return true;
    // The unsigned test must come before the conversion: 9223372036854775808 is one past INT64_MAX
    // and would turn negative when read as int64_t. A number written as 5.0 is not an integer here
    // and is refused too.
    if (!v->is_number_integer() ||
        (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t{INT64_MAX}) ||
        v->get<int64_t>() < lo || v->get<int64_t>() > hi)
      return refuse(std::string("\"") + key + "\" must be a whole number from " +
                    std::to_string(lo) + " to " + std::to_string(hi) + ".");
    out = v->get<int64_t>();
    return true;
  }

  bool flag(const char* key, bool& out) {
    const Json* v = member(body, key);
    if (!v || v->is_null()) return true;
    if (!v->is_boolean()) return refuse(std::string("\"") + key + "\" must be true or false.");
    out = v->get<bool>();
    return true;
  }

  void ok(const Json& v = Json{{"ok", true}}) { answerJSON(res, 200, v); }
};

// The parts every rule shares: path (required), count, method.
bool ruleBase(DevCall& c, Rule& r) {
  if (!c.text("path", r.path) || !c.text("method", r.method)) return false;
  if (r.path.empty()) return c.refuse("\"path\" is required.");
  // One use unless the request says otherwise; a count of 0 is refused, so a stored rule starts
  // with at least one use left.
  r.left = 1;
  return c.number("count", r.left, 1, 1000000);
}

void fail(DevCall& c) {
  Rule r;
  r.kind = Rule::Kind::fail;
  // 0 lies outside the accepted 100 to 599, so after the reads it can only mean that the key was
  // missing.
  int64_t status = 0;
  if (!ruleBase(c, r) || !c.number("status", status, 100, 599) || !c.text("body", r.body) ||
      !c.text("content_type", r.contentType))
    return;
  if (status == 0) return (void)c.refuse("\"status\" is required.");
  r.status = static_cast<int>(status);
  c.svc.controls().addRule(r);
  c.ok();
}

void delay(DevCall& c) {
  Rule r;
  r.kind = Rule::Kind::delay;
  if (!ruleBase(c, r) || !c.number("ms", r.ms, 0, 600000)) return;
  c.svc.controls().addRule(r);
  c.ok();
}

void drop(DevCall& c) {
  Rule r;
  r.kind = Rule::Kind::drop;
  // Both flags default to false, which makes applyFaults run the handler and then cut its answer.
  // With before the request is cut unhandled, and reset outranks before there.
  if (!ruleBase(c, r) || !c.flag("before", r.before) || !c.flag("reset", r.reset)) return;
  c.svc.controls().addRule(r);
  c.ok();
}

void stall(DevCall& c) {
  Rule r;
  r.kind = Rule::Kind::stall;
  // Held for ten minutes unless "ms" says otherwise. The lower bound is 1 because applyFaults
  // stalls only when the time is above 0.
  r.ms = 600000;
  if (!ruleBase(c, r) || !c.number("ms", r.ms, 1, 600000) ||
      !c.number("min_length", r.minLength, 0, INT64_MAX))
    return;
  c.svc.controls().addRule(r);
  c.ok();
}

void bandwidth(DevCall& c) {
  int64_t rate = -1;
  if (!c.number("bytes_per_sec", rate, 0, INT64_MAX)) return;
  if (rate < 0) return (void)c.refuse("\"bytes_per_sec\" is required.");
  c.svc.controls().setBandwidth(rate);
  c.ok();
}

void health(DevCall& c) {
  // Read directly rather than through flag, which lets a missing value pass; here a request
  // without "up" must fail instead of setting the switch to some default.
  const Json* v = member(c.body, "up");
  if (!v || !v->is_boolean()) return (void)c.refuse("\"up\" must be true or false.");
  c.svc.controls().setHealth(v->get<bool>());
  c.ok();
}

// Revokes by the narrowest selector given: a token wins over a studio, and a request with neither,
// such as an empty body, revokes everything. The token is hashed first because token() hands the
// store only the hash. The answer carries the count the store returns.
void revoke(DevCall& c) {
  std::string token, studioID;
  if (!c.text("token", token) || !c.text("studio_id", studioID)) return;
  int64_t n = !token.empty()      ? c.svc.store().revokeToken(sha256Hex(token))
              : !studioID.empty() ? c.svc.store().revokeStudio(studioID)
                                  : c.svc.store().revokeAll();
  c.ok({{"revoked", n}});
}

void quota(DevCall& c) {
  std::string studioID = c.svc.demoStudioID();
  int64_t limit = -1;
  if (!c.text("studio_id", studioID) || !c.number("limit_bytes", limit, 0, INT64_MAX)) return;
  if (limit < 0) return (void)c.refuse("\"limit_bytes\" is required.");
  if (!c.svc.store().setLimit(studioID, limit)) return (void)c.refuse("No such studio.");
  c.ok();
}

void autoApprove(DevCall& c) {
  std::string mode;
  if (!c.text("mode", mode)) return;
  auto a = approvalFromName(mode);
  if (!a) return (void)c.refuse("\"mode\" must be \"allow\", \"deny\" or \"off\".");
  c.svc.controls().setApproval(*a);
  c.ok();
}

void token(DevCall& c) {
  std::string studioID = c.svc.demoStudioID(), device = "test";
  if (!c.text("studio_id", studioID) || !c.text("device", device)) return;
  auto studio = c.svc.store().studio(studioID);
  if (!studio) return (void)c.refuse("No such studio.");
  // 32 random bytes become 64 hex digits. The store gets only their hash, so this answer is the
  // one place here that shows the plain token.
  std::string t = randomHex(32);
  // The empty test comes first: randomHex returns empty text on failure, and the hash of that must
  // not be stored as a device's token.
  if (t.empty() || !c.svc.store().addDevice(sha256Hex(t), studio->id, device))
    return answerError(c.res, 500, "The token could not be made.");
  c.ok({{"token", t}, {"studio_id", studio->id}, {"studio_name", studio->name}});
}

void studio(DevCall& c) {
  std::string name, slug;
  int64_t limit = c.svc.config().quota;
  if (!c.text("name", name) || !c.text("slug", slug) ||
      !c.number("limit_bytes", limit, 0, INT64_MAX))
    return;
  if (trimmed(name).empty()) return (void)c.refuse("\"name\" is required.");
  // slugify is used as a check, not a repair: a slug it would change is refused. An empty one
  // skips the test and goes to addStudio as it is.
  if (!slug.empty() && slugify(slug) != slug)
    return (void)c.refuse("\"slug\" must be lower-case letters, digits and dashes.");
  Studio s = c.svc.store().addStudio(name, slug, limit);
  if (s.id.empty()) return answerError(c.res, 500, "The studio could not be made.");
  c.ok({{"studio_id", s.id}});
}

// Touches the controls only; studios, devices and tokens in the store stay.
void reset(DevCall& c) {
  c.svc.controls().reset();
  c.ok();
}

// Builds one object from six lists, each read by its own store call, plus the controls. Optional
// photo fields appear as null rather than being left out.
Json stateJSON(Service& svc) {
  Store& st = svc.store();
  Json studios = Json::array(), devices = Json::array(), galleries = Json::array(),
       sections = Json::array(), photos = Json::array(), uploads = Json::array();
  for (const Studio& s : st.studios())
    studios.push_back({{"id", s.id},
                       {"name", s.name},
                       {"slug", s.slug},
                       {"limit_bytes", s.limit},
                       {"used_bytes", s.used},
                       {"demo", s.demo}});
  for (const Device& d : st.devices())
    devices.push_back({{"studio_id", d.studioID},
                       {"device", d.device},
                       {"revoked", d.revoked},
                       {"created_at", d.createdAt}});
  for (const Gallery& g : st.galleries())
    galleries.push_back({{"id", g.id},
                         {"studio_id", g.studioID},
                         {"title", g.title},
                         {"event_date", g.eventDate},
                         {"status", g.status},
                         {"slug", g.slug},
                         {"photo_count", g.photoCount}});
  for (const Section& s : st.sections())
    sections.push_back({{"id", s.id}, {"gallery_id", s.galleryID}, {"name", s.name}});
  for (const Photo& p : st.photos())
    photos.push_back({{"id", p.id},
                      {"gallery_id", p.galleryID},
                      {"set_id", p.setID},
                      {"filename", p.filename},
                      {"mime", p.mime},
                      {"width", p.width},
                      {"height", p.height},
                      {"taken_at", p.takenAt ? Json(*p.takenAt) : Json(nullptr)},
                      {"key_orig", p.keyOrig},
                      {"key_web", p.keyWeb},
                      {"key_thumb", p.keyThumb},
                      {"orig_size_bytes", p.origSize ? Json(*p.origSize) : Json(nullptr)}});
  for (const Upload& u : st.uploads())
    uploads.push_back({{"key", u.key},
                       {"studio_id", u.studioID},
                       {"mime", u.mime},
                       {"size", u.size},
                       {"stored", u.stored},
                       {"completed", u.completed}});
  Json out = {{"studios", studios},   {"devices", devices}, {"galleries", galleries},
              {"sections", sections}, {"photos", photos},   {"uploads", uploads}};
  Json controls = svc.controls().toJSON();
  // Control values land at the top level beside the lists, so a control key named like a list, say
  // "photos", would replace it.
  for (auto& [k, v] : controls.items()) out[k] = v;
  return out;
}

void call(httplib::Server& server, Service& svc, const std::string& name,
          std::function<void(DevCall&)> handler) {
  // The handler is captured by value because the parameter is gone when call returns; svc is
  // captured by reference and must outlive the server's use of the route.
  server.Post("/_dev/" + name, [&svc, handler](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
    std::string body;
    if (!readBody(req, res, reader, kMaxDevBody, body)) return;
    // An empty body counts as {}, so a POST to reset needs no body, and a handler with required
    // keys still gives its own 400.
    auto json = parseJSON(body.empty() ? std::string("{}") : body, 16);
    if (!json || !json->is_object())
      return answerError(res, 400, "The request is not a JSON object.");
    DevCall c{svc, res, *json};
    handler(c);
  });
}

}  // namespace

// Binds each handler to its path. None of them goes through withFaults here, so calls to these
// routes take nothing from a rule's count, and a rule for "*" does not block the reset.
void addDevRoutes(httplib::Server& server, Service& svc) {
  call(server, svc, "fail", fail);
  call(server, svc, "delay", delay);
  call(server, svc, "drop", drop);
  call(server, svc, "stall", stall);
  call(server, svc, "bandwidth", bandwidth);
  call(server, svc, "health", health);
  call(server, svc, "revoke", revoke);
  call(server, svc, "quota", quota);
  call(server, svc, "auto-approve", autoApprove);
  call(server, svc, "token", token);
  call(server, svc, "studio", studio);
  call(server, svc, "reset", reset);
  server.Get("/_dev/state", [&svc](const httplib::Request&, httplib::Response& res) {
    answerJSON(res, 200, stateJSON(svc));
  });
  server.Get("/_dev/wire", [&svc](const httplib::Request&, httplib::Response& res) {
    answerJSON(res, 200, svc.controls().wireIdle());
  });
}

}  // namespace bv::dev
