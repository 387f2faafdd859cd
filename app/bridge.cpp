/*
 * Turns a call by name with JSON arguments into a call of an App method, and its outcome into JSON
 * or an error. A table gives each name its number of text arguments and a function; callBound
 * checks the arguments against that number first, so the functions index their texts without a
 * check. SaveSettings takes an object and is handled ahead of the table. The shell's handlers pass
 * App's call gate before anything else, so once it closes, new calls no longer reach App.
 */
#include "app/bridge.h"

#include <map>

namespace bv {

namespace {

// The arguments as texts; none when there are not exactly n texts.
std::optional<std::vector<std::string>> texts(const Json& args, size_t n) {
  if (!args.is_array() || args.size() != n) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& a : args) {
    if (!a.is_string()) return std::nullopt;
    out.push_back(a.get<std::string>());
  }
  return out;
}

using Op = std::function<Result<Json>(App&, const std::vector<std::string>&)>;

struct Bound {
  size_t texts;  // how many text arguments
  Op op;
};

Op none(void (App::*fn)()) {
  return [fn](App& a, const std::vector<std::string>&) -> Result<Json> {
    (a.*fn)();
    return Json(nullptr);
  };
}

// Reads the first text unchecked, so an entry built with this must declare one text.
Op byID(void (App::*fn)(const std::string&)) {
  return [fn](App& a, const std::vector<std::string>& t) -> Result<Json> {
    (a.*fn)(t[0]);
    return Json(nullptr);
  };
}

// Built once, on the first call, and constant afterwards, so several threads may look names up
// without a lock.
const std::map<std::string, Bound>& operations() {
  static const std::map<std::string, Bound> ops = {
      {"GetView", {0, [](App& a, auto&) -> Result<Json> { return toJSON(a.GetView()); }}},
      {"SignIn", {0, none(&App::SignIn)}},
      {"CancelSignIn", {0, none(&App::CancelSignIn)}},
      {"SignOut", {0, none(&App::SignOut)}},
      {"Galleries",
       {0,
        [](App& a, auto&) -> Result<Json> {
          auto r = a.Galleries();
          if (r.err) return r.err;
          // Starts as an array so that an account without galleries gives an empty list, not null.
          Json list = Json::array();
          for (const auto& g : r.value) list.push_back(toJSON(g));
          return list;
        }}},
      {"ChooseFolder", {0, none(&App::ChooseFolder)}},
      {"ClearPending", {0, none(&App::ClearPending)}},
      {"Start",
       {4,
        [](App& a, const std::vector<std::string>& t) -> Result<Json> {
          if (Error err = a.Start(t[0], t[1], t[2], t[3])) return err;
          return Json(nullptr);
        }}},
      {"Pause", {1, byID(&App::Pause)}},
      {"Resume", {1, byID(&App::Resume)}},
      {"Retry", {1, byID(&App::Retry)}},
      {"Cancel", {1, byID(&App::Cancel)}},
      {"Dismiss", {1, byID(&App::Dismiss)}},
      {"ClearNotice", {0, none(&App::ClearNotice)}},
      {"OpenGallery", {1, byID(&App::OpenGallery)}},
      {"OpenDevices", {0, none(&App::OpenDevices)}},
      {"CopyLink",
       {1,
        [](App& a, const std::vector<std::string>& t) -> Result<Json> {
          return Json(a.CopyLink(t[0]));
        }}},
      {"Hide", {0, none(&App::Hide)}},
      {"Quit", {0, none(&App::Quit)}},
  };
  return ops;
}

// fn runs only while the program takes calls; App waits for it before it ends.
template <typename Fn>
auto gated(App& app, Fn fn) {
  return [&app, fn](auto&&... args) {
    // The pass lives until fn has returned, which is what makes App's drain wait for this call.
    if (CallGate::Pass pass = app.calls().enter()) return fn(args...);
    using R = decltype(fn(args...));
    // Once the gate is closed, handlers without a result, such as drops, do nothing; a page call
    // gets an error to show.
    if constexpr (std::is_void_v<R>)
      return;
    else
      return R(Error("Brimvale Uploader is closing"));
  };
}

}  // namespace

// The handlers hold a reference to app, so the shell that keeps them must be gone before App is.
ShellHandlers handlersFor(App& app) {
  ShellHandlers h;
  h.call = gated(
      app, [&app](const std::string& name, const nlohmann::json& args) -> Result<nlohmann::json> {
        Result<Json> r = callBound(app, name, Json(args));
        if (r.err) return r.err;
        return nlohmann::json(r.value);
      });
  h.dropped = gated(app, [&app](std::vector<std::string> paths) { app.dropped(paths); });
  h.open = gated(app, [&app] { app.showWindow(); });
  h.openSite = gated(app, [&app] { app.OpenSite(); });
  h.quit = gated(app, [&app] { app.Quit(); });
  return h;
}

Result<Json> callBound(App& app, const std::string& name, const Json& args) {
  if (name == "SaveSettings") {
    Settings s;
    if (!args.is_array() || args.size() != 1 || !args[0].is_object() || !fromJSON(args[0], s))
      return Error("SaveSettings: expected the settings");
    if (Error err = app.SaveSettings(s)) return err;
    return Json(nullptr);
  }
  auto found = operations().find(name);
  if (found == operations().end()) return Error("unknown operation " + name);
  auto t = texts(args, found->second.texts);
  // Start called with three texts, for example, answers "Start: expected 4 texts".
  if (!t) return Error(name + ": expected " + std::to_string(found->second.texts) + " texts");
  return found->second.op(app, *t);
}

}  // namespace bv
