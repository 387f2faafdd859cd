// The device API: POST /api/device/<name> with a JSON object, authorised by a device token.
#include <functional>
#include <initializer_list>
#include <optional>

#include "base/lower.h"
#include "devservice/checks.h"
#include "devservice/http_util.h"
#include "devservice/ids.h"
#include "devservice/service.h"

namespace bv::dev {
namespace {

constexpr int64_t kLinkLifetime = 3600;
constexpr size_t kMaxText = 1024;

// What one request's handler works with. The references point at objects that live only as long as
// the request, so a Call must not be kept. The helpers that return false or nullopt have already
// written the refusal, so a handler just returns after them and must not answer again.
struct Call {
  Service& svc;
  const httplib::Request& req;
  httplib::Response& res;
  const Json& body;
  std::string studioID;  // empty for the claim

  // Refuses with 400 naming the key.
  void refuseKey(const char* key) {
    answerError(res, 400, std::string("Missing or invalid \"") + key + "\".");
  }

  // Reads each named text; refuses at the first one missing, not text or too long.
  bool texts(std::initializer_list<std::pair<const char*, std::string*>> fields,
             size_t maxLen = kMaxText) {
    // Lengths are in bytes, and an empty text passes, so handlers that need content check for it
    // themselves. Fields before the refused one have been written by then.
    for (auto [key, out] : fields) {
      const Json* v = member(body, key);
      if (!v || !v->is_string() || v->get_ref<const std::string&>().size() > maxLen) {
        refuseKey(key);
        return false;
      }
      *out = v->get<std::string>();
    }
    return true;
  }

  // Text or null; a missing key reads as null.
  bool textOrNull(const char* key, std::optional<std::string>& out) {
    const Json* v = member(body, key);
    // out is left as it was, so it has to arrive empty for a missing key to read as null.
    if (!v || v->is_null()) return true;
    if (!v->is_string() || v->get_ref<const std::string&>().size() > kMaxText) {
      refuseKey(key);
      return false;
    }
    out = v->get<std::string>();
    return true;
  }

  std::optional<int64_t> count(const char* key) {
    const Json* v = member(body, key);
    if (v && v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t{INT64_MAX})
      return static_cast<int64_t>(v->get<uint64_t>());
    // An unsigned value too large for int64_t also counts as an integer here: 9223372036854775808
    // converts to a negative number and is refused like -1. A number written with a fraction, even
    // 5.0, is refused as well.
    if (v && v->is_number_integer() && v->get<int64_t>() >= 0) return v->get<int64_t>();
    refuseKey(key);
    return std::nullopt;
  }

  // The studio's gallery, or a 404 answer.
  std::optional<Gallery> ownGallery(const std::string& id) {
    auto g = svc.store().gallery(id);
    // A gallery of another studio gets the same answer as one that does not exist, so the caller
    // cannot tell the two apart.
    if (!g || g->studioID != studioID) {
      answerError(res, 404, "Gallery not found.");
      return std::nullopt;
    }
    return g;
  }

  void ok(const Json& v) { answerJSON(res, 200, v); }
  void internal() { answerError(res, 500, "Something went wrong on the service."); }
};

using Handler = std::function<void(Call&)>;

// The device token of the Authorization header; empty when there is none fit to look up.
std::string requestToken(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  const std::string scheme = "device ";
  // The scheme is compared without regard to case and includes its space: "Device abc" gives
  // "abc", while "Device " alone is too short and gives an empty token.
  if (auth.size() <= scheme.size() || lower(auth.substr(0, scheme.size())) != scheme) return "";
  std::string token = trimmed(auth.substr(scheme.size()));
  return token.size() > 256 ? "" : token;
}

std::optional<std::string> studioOfRequest(Service& svc, const httplib::Request& req) {
  std::string token = requestToken(req);
  if (token.empty()) return std::nullopt;
  // The store knows tokens by their SHA-256, as claim registers them, so the lookup must hash in
  // the same way.
  return svc.store().studioOfToken(sha256Hex(token));
}

std::string mediaURL(Service& svc, const std::string& key) {
  return key.empty() ? std::string() : svc.baseURL() + "/media/" + key;
}

Json galleryJSON(Service& svc, const Gallery& g) {
  return {{"id", g.id},
          {"title", g.title},
          {"event_date", g.eventDate},
          {"status", g.status},
          {"photo_count", g.photoCount},
          {"cover_url", mediaURL(svc, g.coverKey)},
          {"slug", g.slug}};
}

void me(Call& c) {
  auto s = c.svc.store().studio(c.studioID);
  if (!s) return c.internal();
  c.ok({{"studio_id", s->id},
        {"studio_name", s->name},
        {"studio_slug", s->slug},
        {"storage_used_bytes", s->used},
        {"storage_limit_bytes", s->limit}});
}

void galleries(Call& c) {
  Json list = Json::array();
  for (const Gallery& g : c.svc.store().galleries(c.studioID))
    list.push_back(galleryJSON(c.svc, g));
  c.ok({{"galleries", list}});
}

void createGallery(Call& c) {
  std::string title, date;
  // The date key must be present but may be empty, which validDate accepts.
  if (!c.texts({{"title", &title}, {"date", &date}})) return;
  std::string name = trimmed(title);
  if (name.empty()) return answerError(c.res, 400, "Give the gallery a name.");
  if (!validDate(date)) return answerError(c.res, 400, "The date must be year-month-day.");
  auto g = c.svc.store().createGallery(c.studioID, name, date, slugify(name));
  if (!g) return c.internal();
  c.ok({{"gallery", galleryJSON(c.svc, *g)}});
}

void ensureSection(Call& c) {
  std::string galleryID, name;
  if (!c.texts({{"gallery_id", &galleryID}, {"name", &name}}) || !c.ownGallery(galleryID)) return;
  // A blank name means no section: the answer is null and the store is not asked to make one.
  if (trimmed(name).empty()) return c.ok({{"set_id", nullptr}});
  auto id = c.svc.store().ensureSection(galleryID, name, lower(name));
  if (!id) return c.internal();
  c.ok({{"set_id", *id}});
}

void existing(Call& c) {
  std::string galleryID;
  if (!c.texts({{"gallery_id", &galleryID}}) || !c.ownGallery(galleryID)) return;
  Json list = Json::array();
  for (const Photo& p : c.svc.store().photos(galleryID)) {
    Json setID = p.setID.empty() ? Json(nullptr) : Json(p.setID);
    Json size = p.origSize ? Json(*p.origSize) : Json(nullptr);
    list.push_back({{"filename", p.filename}, {"set_id", setID}, {"orig_size_bytes", size}});
  }
  c.ok({{"photos", list}});
}

// Whether the key names a completed upload of the caller's studio; refuses otherwise.
bool completedKey(Call& c, const char* name, const std::string& key) {
  // Ownership is tested first, so an upload of another studio gives 403 whether or not it is
  // complete. An unknown key and an unfinished upload share the 400 answer.
  auto up = c.svc.store().upload(key);
  if (up && up->studioID != c.studioID) {
    answerError(c.res, 403, std::string("The file for ") + name + " belongs to another studio.");
    return false;
  }
  if (!up || !up->completed) {
    answerError(c.res, 400, std::string("The file for ") + name + " was not uploaded.");
    return false;
  }
  return true;
}

std::optional<int64_t> dimension(Call& c, const char* key) {
  auto v = c.count(key);
  // When count returned nothing it has already answered, so only a number outside 1 to 1000000 is
  // refused here.
  if (v && (*v < 1 || *v > 1000000)) {
    c.refuseKey(key);
    return std::nullopt;
  }
  return v;
}

// Checks run from the request's own fields to the store: texts, formats, dimensions, gallery,
// section, then the three uploads. The store is asked to add the photo only once all have passed,
// and each failing check answers and ends the handler.
void addPhoto(Call& c) {
  Photo p;
  if (!c.texts({{"id", &p.id},
                {"gallery_id", &p.galleryID},
                {"set_id", &p.setID},
                {"filename", &p.filename},
                {"mime", &p.mime},
                {"key_orig", &p.keyOrig},
                {"key_web", &p.keyWeb},
                {"key_thumb", &p.keyThumb}}))
    return;
  if (!validID(p.id)) return c.refuseKey("id");
  if (trimmed(p.filename).empty()) return c.refuseKey("filename");
  if (!validMime(p.mime)) return c.refuseKey("mime");
  auto width = dimension(c, "width");
  if (!width) return;
  auto height = dimension(c, "height");
  if (!height || !c.textOrNull("taken_at", p.takenAt)) return;
  p.width = *width;
  p.height = *height;
  if (!c.ownGallery(p.galleryID)) return;
  // An empty set_id stands for no section. Otherwise the section must be in the gallery that was
  // just found to be the caller's, which ties it to the studio as well.
  if (!p.setID.empty()) {
    auto s = c.svc.store().section(p.setID);
    if (!s || s->galleryID != p.galleryID) return answerError(c.res, 404, "Section not found.");
  }
  if (!completedKey(c, "key_orig", p.keyOrig) || !completedKey(c, "key_web", p.keyWeb) ||
      !completedKey(c, "key_thumb", p.keyThumb))
    return;
  switch (c.svc.store().addPhoto(p)) {
    case AddPhotoResult::added:
    // A repeat that the store reports as the same photo succeeds like the first request, so a
    // client may send it again after losing the answer.
    case AddPhotoResult::same: return c.ok({{"photo", {{"id", p.id}}}});
    case AddPhotoResult::idTaken:
      return answerError(c.res, 409, "This photo is already registered.");
    case AddPhotoResult::keyTaken:
      return answerError(c.res, 409, "This file is already used by another photo.");
    case AddPhotoResult::failed: return c.internal();
  }
}

void uploadURL(Call& c) {
  std::string key, mime;
  if (!c.texts({{"key", &key}, {"mime", &mime}})) return;
  if (!validKey(key)) return answerError(c.res, 400, "Invalid storage key.");
  if (!keyOfStudio(key, c.studioID))
    return answerError(c.res, 403, "This key belongs to another studio.");
  if (!photoMime(mime)) return answerError(c.res, 400, "Invalid media type.");
  auto size = c.count("size");
  if (!size) return;
  auto studio = c.svc.store().studio(c.studioID);
  if (!studio) return c.internal();
  // Comparing with the remaining room avoids adding size to used, which could overflow for a huge
  // size. With a limit of 100 and 90 used, a size of 10 passes and 11 gets 402.
  if (*size > studio->limit - studio->used)
    return answerError(c.res, 402, "Storage limit reached.");
  Link link{randomHex(16), key, c.studioID, mime, *size, nowSeconds() + kLinkLifetime, false};
  // An empty ID is treated as a failure and never reaches the store.
  if (link.id.empty() || !c.svc.store().addLink(link)) return c.internal();
  c.ok({{"put_url", c.svc.baseURL() + "/storage/" + link.id}});
}

void uploadComplete(Call& c) {
  std::string key;
  if (!c.texts({{"key", &key}})) return;
  switch (c.svc.store().completeUpload(key, c.studioID)) {
    case CompleteResult::completed: return c.ok(Json::object());
    case CompleteResult::unknown: return answerError(c.res, 404, "Unknown storage key.");
    case CompleteResult::notStored:
      return answerError(c.res, 409, "The file has not been uploaded.");
  }
}

void claim(Call& c) {
  std::string code, verifier;
  if (!c.texts({{"code", &code}, {"verifier", &verifier}}, 256)) return;
  auto grant = c.svc.store().takeCode(sha256Hex(code));
  if (!grant) return answerError(c.res, 400, "This sign-in code is not valid.");
  // The grant holds a hash, and the caller must send the text it was made from, so knowing the
  // code alone is not enough.
  if (!sameText(sha256Hex(verifier), grant->challenge))
    return answerError(c.res, 400, "The sign-in could not be verified.");
  auto studio = c.svc.store().studio(grant->studioID);
  std::string token = randomHex(32);
  // Only the token's hash goes to the store; the token itself leaves in the answer below.
  if (!studio || token.empty() ||
      !c.svc.store().addDevice(sha256Hex(token), studio->id, grant->device))
    return c.internal();
  c.ok({{"token", token}, {"studio_name", studio->name}});
}

// The device signs itself out: its token is revoked.
void signOut(Call& c) {
  c.svc.store().revokeToken(sha256Hex(requestToken(c.req)));
  c.ok(Json::object());
}

void route(httplib::Server& server, Service& svc, const std::string& name, bool needsToken,
           Handler handler) {
  server.Post("/api/device/" + name,
              [&svc, needsToken, handler](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
                // Calls are counted before anything can refuse them, and the body is read before
                // the token is checked. The returns in the inner function end only that function,
                // which withFaults receives.
                svc.controls().countCall("POST " + req.path);
                std::string body;
                if (!readBody(req, res, reader, kMaxJSONBody, body)) return;
                withFaults(svc, req, res, "", [&] {
                  std::string studioID;
                  if (needsToken) {
                    auto s = studioOfRequest(svc, req);
                    if (!s) return answerError(res, 401, "This computer is not connected.");
                    studioID = *s;
                  }
                  auto json = parseJSON(body, 32);
                  if (!json || !json->is_object())
                    return answerError(res, 400, "The request is not a JSON object.");
                  // The handlers rely on body being an object, which the check above ensures.
                  Call call{svc, req, res, *json, studioID};
                  handler(call);
                });
              });
}

}  // namespace

// claim is the one route without a token, since it is the call that hands one out. Each route
// captures svc by reference, so it must outlive the server's use of them.
void addAPIRoutes(httplib::Server& server, Service& svc) {
  route(server, svc, "me", true, me);
  route(server, svc, "galleries", true, galleries);
  route(server, svc, "gallery", true, createGallery);
  route(server, svc, "section", true, ensureSection);
  route(server, svc, "existing", true, existing);
  route(server, svc, "photo", true, addPhoto);
  route(server, svc, "upload-url", true, uploadURL);
  route(server, svc, "upload-complete", true, uploadComplete);
  route(server, svc, "claim", false, claim);
  route(server, svc, "signout", true, signOut);
}

}  // namespace bv::dev
