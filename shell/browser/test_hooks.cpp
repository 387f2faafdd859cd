/*
 * Lets a test drive the host over HTTP: one route feeds paths to the drop callback, the other
 * reports as JSON what opened() and shown() recorded, with the tab count and title. mu_ guards the
 * two records.
 */
#include "shell/browser/test_hooks.h"

#include <httplib.h>

#include "base/json.h"

namespace bv {

void TestHooks::route(LoopbackServer& server, Dropped dropped, EventStreams& tabs, TabTray& tray) {
  server.post("/_test/drop", [dropped](const httplib::Request& req, httplib::Response& res) {
    std::optional<Json> v = parseJSON(req.body);
    std::vector<std::string> paths;
    if (v && v->is_object() && v->contains("paths") && (*v)["paths"].is_array())
      for (const Json& p : (*v)["paths"])
        if (p.is_string()) paths.push_back(p.get<std::string>());
    // Entries that are not strings are skipped, and a malformed body still delivers an empty list.
    if (dropped) dropped(paths);
    res.set_content("null", "application/json");
  });
  // Holds references, so tabs, tray and this object must outlive the route.
  server.get("/_test/state", [this, &tabs, &tray](const httplib::Request&, httplib::Response& res) {
    Json s = Json::object();
    {
      std::lock_guard lk(mu_);
      s["opened"] = opened_;
      s["shown"] = shown_;
    }
    s["tabs"] = tabs.count();
    s["title"] = tray.tooltip();
    res.set_content(encodeJSONCompact(s), "application/json");
  });
}

void TestHooks::opened(const std::string& url) {
  std::lock_guard lk(mu_);
  opened_.push_back(url);
}

void TestHooks::shown() {
  std::lock_guard lk(mu_);
  ++shown_;
}

}  // namespace bv
