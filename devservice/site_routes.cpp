// The site: the connect page of the browser sign-in, the studio page and public gallery pages.
#include <algorithm>
#include <map>

#include "devservice/checks.h"
#include "devservice/html.h"
#include "devservice/http_util.h"
#include "devservice/ids.h"
#include "devservice/service.h"

namespace bv::dev {
namespace {

// Both lifetimes are in seconds, as they are added to nowSeconds(); 600 is ten minutes.
constexpr int64_t kRequestLifetime = 600;
constexpr int64_t kCodeLifetime = 600;
constexpr size_t kMaxFormBody = 16 * 1024;

// True for an empty string too, so the caller checks the length itself.
bool lowerHex(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The connect page's query, checked; none when it is not a usable sign-in request.
std::optional<ConnectRequest> connectQuery(const httplib::Request& req) {
  ConnectRequest r;
  std::string port = req.get_param_value("port");
  // Must come before stoi, which throws on text without a number. Five digits reach 99999 at most,
  // so no overflow is possible, and the range check below turns away 65536 and up.
  if (!allDigits(port, 5)) return std::nullopt;
  r.port = std::stoi(port);
  r.state = req.get_param_value("state");
  r.challenge = req.get_param_value("challenge");
  r.device = req.get_param_value("device");
  // The challenge must have the form of a SHA-256 digest in lower-case hex: 32 bytes, 64 digits.
  // State and device are free text, so only their length is limited, and only state is required.
  if (r.port < 1 || r.port > 65535 || r.state.empty() || r.state.size() > 256 ||
      r.challenge.size() != 64 || !lowerHex(r.challenge) || r.device.size() > 256)
    return std::nullopt;
  return r;
}

// The host is fixed to loopback and only the port comes from the request, so the code cannot be
// sent to another machine. State is escaped because it may hold characters such as &, which would
// otherwise start a new parameter.
std::string callbackURL(const ConnectRequest& r) {
  return "http://127.0.0.1:" + std::to_string(r.port) + "/callback?state=" + queryEscape(r.state);
}

// Sends the browser back to the computer with a fresh code, or with the refusal.
void answerRequest(Service& svc, httplib::Response& res, const ConnectRequest& r, bool allow,
                   int status) {
  std::string url = callbackURL(r);
  if (!allow) {
    url += "&error=access_denied";
  } else {
    // The store gets only the hash of the code; the code itself leaves in the redirect. The grant
    // ties it to the challenge, so both must be kept together. An empty code means none could be
    // made and is answered like a failed store.
    std::string code = randomHex(16);
    CodeGrant grant{svc.demoStudioID(), r.challenge, r.device, nowSeconds() + kCodeLifetime};
    if (code.empty() || !svc.store().addCode(sha256Hex(code), grant))
      return writePage(res, 500, "Something went wrong",
                       "<div class=\"card center\"><p>Try again.</p></div>");
    url += "&code=" + code;
  }
  // The redirect URL carries the code, so it must stay out of caches and out of the Referer header
  // of later requests.
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_redirect(url, status);
}

void badRequestPage(httplib::Response& res, const std::string& text) {
  writePage(
      res, 400, "Sign in",
      "<div class=\"card center\"><h2>Sign in</h2><p class=\"muted\">" + esc(text) + "</p></div>");
}

// Checks the query first, so a bad link gets the 400 page in each approval mode. With approval off
// the user is asked: the request is stored and a form is shown, which connectDecision answers. In
// the other modes the browser is sent back at once, with a code for allow and with the refusal
// otherwise.
void connectPage(Service& svc, const httplib::Request& req, httplib::Response& res) {
  auto r = connectQuery(req);
  if (!r)
    return badRequestPage(res, "This sign-in link is not valid. Start again from the uploader.");
  Approval mode = svc.controls().approval();
  if (mode != Approval::off) return answerRequest(svc, res, *r, mode == Approval::allow, 302);
  // The form carries only this id. Port, state, challenge and device stay in the store, so what is
  // posted cannot change them.
  r->id = randomHex(16);
  r->expiresAt = nowSeconds() + kRequestLifetime;
  if (r->id.empty() || !svc.store().addConnectRequest(*r))
    return writePage(res, 500, "Something went wrong",
                     "<div class=\"card center\"><p>Try again.</p></div>");
  // The studio may be missing from the store; the page then shows an empty name.
  auto studio = svc.store().studio(svc.demoStudioID());
  std::string device = r->device.empty() ? "A computer" : r->device;
  writePage(res, 200, "Connect a computer",
            "<div class=\"card center\"><h2>Connect a computer</h2>"
            "<p><b>" +
                esc(device) + "</b> wants to upload photos to <b>" +
                esc(studio ? studio->name : "") +
                "</b>.</p>"
                "<form method=\"post\" action=\"/connect.html\">"
                "<input type=\"hidden\" name=\"request\" value=\"" +
                esc(r->id) +
                "\">"
                "<button class=\"deny\" name=\"decision\" value=\"deny\">Decline</button> "
                "<button class=\"allow\" name=\"decision\" value=\"allow\">Allow</button>"
                "</form></div>");
}

// Second half of the sign-in: finds the request stored by connectPage and sends the browser to its
// callback.
void connectDecision(Service& svc, const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) {
  // Counted before the body is read, so a body that readBody turns down counts as well. withFaults
  // therefore gets an empty label below.
  svc.controls().countCall("POST /connect.html");
  std::string body;
  if (!readBody(req, res, reader, kMaxFormBody, body)) return;
  withFaults(svc, req, res, "", [&] {
    httplib::Params form;
    // This decodes the form's escapes, but it belongs to the library's internal namespace, so look
    // at this call again when the library is upgraded.
    httplib::detail::parse_query_text(body, form);
    auto field = [&](const char* k) {
      // A missing field reads as empty, which the decision check below refuses.
      auto it = form.find(k);
      return it == form.end() ? std::string() : it->second;
    };
    std::string decision = field("decision");
    // Checked before the request is taken, so a post without a usable choice does not use up the
    // pending request.
    if (decision != "allow" && decision != "deny")
      return badRequestPage(res, "Choose Allow or Decline.");
    auto r = svc.store().takeConnectRequest(field("request"));
    if (!r) return badRequestPage(res, "This sign-in request has expired or was already answered.");
    // 303 makes the browser follow with a GET after this POST; connectPage answers a GET already
    // and uses 302.
    answerRequest(svc, res, *r, decision == "allow", 303);
  });
}

// Builds one grid for each section. The images show the web size when wide is set and the
// thumbnail otherwise, while the links lead to the original in both cases.
std::string galleryPhotosHTML(Service& svc, const Gallery& g, bool wide) {
  std::vector<Section> sections = svc.store().sections(g.id);
  std::vector<Photo> photos = svc.store().photos(g.id);
  std::map<std::string, std::string> names;
  for (const Section& s : sections) names[s.id] = s.name;
  // Photos without a section first, then each section in the order it was made.
  std::vector<std::string> order{""};
  for (const Section& s : sections) order.push_back(s.id);
  std::string out;
  for (const std::string& setID : order) {
    std::string grid;
    // Goes over the whole photo list once per group, so 2 sections and 100 photos take 300
    // comparisons. Within a group the photos keep the order the store gave.
    for (const Photo& p : photos) {
      if (p.setID != setID) continue;
      const std::string& key = wide ? p.keyWeb : p.keyThumb;
      grid += "<a href=\"/media/" + esc(p.keyOrig) + "\"><img src=\"/media/" + esc(key) +
              "\" alt=\"" + esc(p.filename) + "\" title=\"" + esc(p.filename) + "\"></a>";
    }
    // A section without photos leaves no heading either. The first group has the empty id and so
    // gets no heading.
    if (grid.empty()) continue;
    if (!setID.empty()) out += "<h3>" + esc(names[setID]) + "</h3>";
    out += std::string("<div class=\"grid") + (wide ? " wide" : "") + "\">" + grid + "</div>";
  }
  return out.empty() ? "<p class=\"muted\">No photos yet.</p>" : out;
}

// Shows the demo studio with its galleries, storage use and computers, without a sign-in.
void studioPage(Service& svc, const httplib::Request&, httplib::Response& res) {
  auto studio = svc.store().studio(svc.demoStudioID());
  if (!studio) return writePage(res, 500, "Studio", "<p>No studio.</p>");
  std::string body = "<h1>" + esc(studio->name) + "</h1>";
  for (const Gallery& g : svc.store().galleries(studio->id)) {
    // The section id doubles as the link target, so /studio.html#gallery/<id>/photos scrolls to
    // that gallery. The slug is escaped twice: queryEscape for the URL, then esc for the HTML
    // attribute around it.
    body += "<section class=\"card\" id=\"gallery/" + esc(g.id) + "/photos\"><h2>" + esc(g.title) +
            " <span class=\"badge\">" + esc(g.status) + "</span></h2><p class=\"muted\">" +
            esc(g.eventDate.empty() ? "No date" : g.eventDate) + " · " +
            std::to_string(g.photoCount) +
            " photos · <a href=\"/gallery?g=" + esc(queryEscape(g.slug)) +
            "\">public page</a></p>" + galleryPhotosHTML(svc, g, false) + "</section>";
  }
  std::string devices;
  // Revoked devices stay in the list and are marked as disconnected.
  for (const Device& d : svc.store().devices(studio->id))
    devices += "<li>" + esc(d.device.empty() ? "A computer" : d.device) +
               (d.revoked ? " <span class=\"badge\">disconnected</span>" : "") + "</li>";
  body += "<section class=\"card\" id=\"profile\"><h2>Profile</h2><p>" + esc(studio->name) +
          (studio->slug.empty() ? "" : " (" + esc(studio->slug) + ")") + "</p><p class=\"muted\">" +
          byteText(studio->used) + " of " + byteText(studio->limit) +
          " used</p><h3>Computers</h3><ul>" +
          (devices.empty() ? "<li class=\"muted\">None</li>" : devices) + "</ul></section>";
  writePage(res, 200, studio->name, body);
}

// Takes the result of a slug lookup as it comes; none gives the 404 page, so callers need no check
// of their own.
void publicGallery(Service& svc, httplib::Response& res, const std::optional<Gallery>& g) {
  if (!g)
    return writePage(res, 404, "Not found",
                     "<div class=\"card center\"><p>There is no such gallery.</p></div>");
  auto studio = svc.store().studio(g->studioID);
  writePage(res, 200, g->title,
            "<div class=\"card\"><p class=\"muted\">" + esc(studio ? studio->name : "") +
                "</p><h1>" + esc(g->title) + "</h1><p class=\"muted\">" + esc(g->eventDate) +
                "</p>" + galleryPhotosHTML(svc, *g, true) + "</div>");
}

void indexPage(Service& svc, httplib::Response& res) {
  std::string list;
  for (const Gallery& g : svc.store().galleries(svc.demoStudioID()))
    list +=
        "<li><a href=\"/gallery?g=" + esc(queryEscape(g.slug)) + "\">" + esc(g.title) + "</a></li>";
  writePage(res, 200, "Brimvale",
            "<div class=\"card\"><h1>Brimvale stand-in service</h1><p><a href=\"/studio.html\">"
            "Studio page</a></p><ul>" +
                list + "</ul></div>");
}

// A page on a studio's own sub-domain: Host "<studio-slug>.<site host>", path "/<gallery-slug>".
void otherPage(Service& svc, const httplib::Request& req, httplib::Response& res) {
  std::string host = req.get_header_value("Host");
  // Cuts the port off: for demo.localhost:8417 the host is demo.localhost and the label demo. A
  // host without a dot has no label and gets the 404 below.
  host = host.substr(0, host.find(':'));
  size_t dot = host.find('.');
  std::string label = dot == std::string::npos ? "" : host.substr(0, dot);
  // The route pattern ensures a leading slash and at least one character after it, so /spring
  // gives spring.
  std::string slug = req.path.substr(1);
  if (!label.empty() && !slug.empty() && slug.find('/') == std::string::npos) {
    for (const Studio& s : svc.store().studios()) {
      if (s.slug.empty() || s.slug != label) continue;
      // The lookup goes by slug alone, so the owner is compared afterwards. A gallery of another
      // studio gets the same 404 as an unknown one.
      auto g = svc.store().galleryBySlug(slug);
      if (g && g->studioID == s.id) return publicGallery(svc, res, g);
    }
  }
  writePage(res, 404, "Not found",
            "<div class=\"card center\"><p>There is no such page.</p></div>");
}

using PageHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Registers a GET page that runs inside withFaults. The handler keeps copies of countAs and h but
// only a reference to svc, which must live as long as the server. An empty countAs counts the call
// under its own path.
void page(httplib::Server& server, Service& svc, const std::string& path,
          const std::string& countAs, PageHandler h) {
  server.Get(path, [&svc, countAs, h](const httplib::Request& req, httplib::Response& res) {
    withFaults(svc, req, res, countAs.empty() ? req.path : countAs, [&] { h(req, res); });
  });
}

}  // namespace

void addSiteRoutes(httplib::Server& server, Service& svc) {
  // The status follows a switch in the controls, so /health can report 503 while the server still
  // answers.
  page(server, svc, "/health", "", [&svc](const httplib::Request&, httplib::Response& res) {
    bool up = svc.controls().healthUp();
    res.status = up ? 200 : 503;
    res.set_content(up ? "ok" : "down", "text/plain");
  });
  page(server, svc, "/", "",
       [&svc](const httplib::Request&, httplib::Response& res) { indexPage(svc, res); });
  page(server, svc, "/connect.html", "",
       [&svc](const httplib::Request& req, httplib::Response& res) { connectPage(svc, req, res); });
  server.Post("/connect.html", [&svc](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    connectDecision(svc, req, res, reader);
  });
  page(server, svc, "/studio.html", "",
       [&svc](const httplib::Request& req, httplib::Response& res) { studioPage(svc, req, res); });
  page(server, svc, "/gallery", "", [&svc](const httplib::Request& req, httplib::Response& res) {
    publicGallery(svc, res, svc.store().galleryBySlug(req.get_param_value("g")));
  });
  // Must be the last page added, since the pattern also matches /health, /gallery and the other
  // fixed names. It takes a single path segment, so /a/b goes on to the catch-all. All these pages
  // are counted under one label instead of one per slug.
  page(server, svc, R"(/[^/]+)", "/*",
       [&svc](const httplib::Request& req, httplib::Response& res) { otherPage(svc, req, res); });
}

}  // namespace bv::dev
