/*
 * Carries out the page's operations on the engine and the service, and keeps the page and the tray
 * up to date. A change calls emit, which sets a flag; one thread waits for that flag, pauses
 * briefly, then builds one view for both. The client and the account sit under one lock and are
 * copied out before use, so service calls run without it. The engine must be set before start,
 * because the push thread uses it unchecked. Stop ends the calls, the tasks and that thread before
 * it lets the engine go.
 */
#include "app/app.h"

#include <atomic>

#include "app/tray.h"
#include "photos/capture_date.h"
#include "photos/scan.h"
#include "platform/system.h"
#include "service/api.h"
#include "service/config.h"

namespace bv {

using namespace std::chrono_literals;

namespace {

// Emits that come during this pause join the push already scheduled, so with the real clock at
// most four views go out a second.
constexpr auto kPushDelay = 250ms;
constexpr auto kCallLimit = 30s;

// Unicode white space, as UTF-8.
constexpr std::string_view kSpaces[] = {
    " ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

// Compares whole encoded characters, because many of these spaces take two or three bytes. A text
// of nothing but spaces comes back empty, which Start relies on.
std::string trimSpace(std::string_view s) {
  auto strip = [&](bool front) {
    for (std::string_view w : kSpaces)
      if (front ? s.starts_with(w) : s.ends_with(w)) {
        // One of the two calls removes the match and the other removes nothing: U+3000 at the
        // front takes three bytes off the front and zero off the end.
        s.remove_prefix(front ? w.size() : 0);
        s.remove_suffix(front ? 0 : w.size());
        return true;
      }
    return false;
  };
  while (strip(true)) {
  }
  while (strip(false)) {
  }
  return std::string(s);
}

}  // namespace

// Empty dependencies get their real versions here, so the rest of the class calls them without a
// check.
App::App(AppDeps d) : deps(std::move(d)) {
  if (deps.apiBase.empty()) deps.apiBase = apiBase();
  if (deps.siteBase.empty()) deps.siteBase = siteBase();
  if (!deps.autostart)
    deps.autostart = [](bool on) {
      (void)setAutostart(on);
    };  // a failure leaves the list as it was
  // The function copies both addresses, so their defaults must be filled in before this point.
  if (!deps.connect)
    deps.connect = [site = deps.siteBase, api = deps.apiBase](
                       const Context& ctx, const OpenURL& opener, const StoreToken& store) {
      return connectBrowser(ctx, opener, store, site, api);
    };
  // The timed contexts of Galleries, Start and the sign-in derive from life, so ending it ends
  // them too.
  auto [ctx, cancel] = Context::withCancel(Context::background());
  life = ctx;
  endLife = cancel;
}

// After an earlier stop the pusher is no longer joinable and the engine is gone, so those steps
// are passed over.
App::~App() { stop(); }

// The host is stored before the thread starts, so the first push finds it. A second call returns
// early, as assigning over a running thread would end the program.
void App::start(Shell& s) {
  if (host()) return;
  shell = &s;
  pusher = std::thread([this] { pushLoop(); });
}

// Does not wait for running calls, because Quit reaches it from inside one and would wait for
// itself.
void App::endCalls() {
  gate.close();
  endLife();
}

// Host calls are drained first, since they may spawn tasks; tasks and the pusher are joined before
// the engine is reset, since they use it. Must not run inside a gated call or a task, which would
// wait for itself.
void App::stop() {
  endCalls();
  gate.drain();
  {
    MutexLock lk(mu);  // the pusher checks life under mu: no lost wake-up
  }
  pushCv.notify_all();
  tasks.joinAll();
  if (pusher.joinable()) pusher.join();
  if (engine) {
    (void)engine->Stop();  // a failed save is retried by nothing: the program is ending
    engine.reset();
  }
}

void App::setEngine(std::unique_ptr<Engine> e) { engine = std::move(e); }

View App::GetView() {
  View v;
  v.Version = kVersion;
  // Views are built by the pusher and by page calls, possibly at once, so the number comes from an
  // atomic counter.
  v.Seq = ++viewSeq;
  std::shared_ptr<Me> account;
  {
    MutexLock lk(mu);
    v.SignedIn = api != nullptr;
    v.Connecting = connecting;
    v.ConnectErr = connectErr;
    v.WithoutKeyring = withoutKeyStore && api != nullptr;
    // The copied pointer keeps the account alive if a sign-out resets me while the view is being
    // built.
    account = me;
  }
  if (account) {
    v.Studio = account->StudioName;
    v.StudioSlug = account->StudioSlug;
    // The engine raises the storage used in place.
    v.Used = std::atomic_ref<int64_t>(account->Used).load();
    v.Limit = account->Limit;
  }
  Engine::ViewSet set = engine->Views();
  v.Jobs = std::move(set.jobs);
  v.Pending = std::move(set.pending);
  v.Offline = set.offline;
  v.Notice = std::move(set.notice);
  v.Settings = engine->settingsNow();
  return v;
}

void App::emit() {
  {
    MutexLock lk(mu);
    // A push is already scheduled and will read the state after this call, so nothing more is
    // needed.
    if (emitT) return;
    emitT = true;
  }
  pushCv.notify_one();
}

// Every push runs here, one after the other, so pushes and tray updates never overlap.
void App::pushLoop() {
  for (;;) {
    {
      MutexLock lk(mu);
      lk.wait(pushCv, [&]() REQUIRES(mu) { return emitT || life.done(); });
    }
    if (deps.clock->sleep(life, kPushDelay)) return;
    {
      MutexLock lk(mu);
      // Cleared before the push, not after it: a change made while the view is built sets the flag
      // again and gets its own push.
      emitT = false;
    }
    push();
  }
}

void App::push() {
  // Handled first so that this view already shows the sign-out. It emits as well, so another push
  // follows.
  if (engine->TakeSignedOut()) signOutLocal();
  View v = GetView();
  if (Shell* s = host()) s->emitEvent("view", nlohmann::json(toJSON(v)));
  updateTray(v);
}

// Sends the picture only when it differs from the last one. lastIcon has no lock, so this must
// stay on the push thread.
void App::updateTray(const View& v) {
  Shell* s = host();
  if (!s) return;
  TrayChoice c = chooseTray(v, engine->Busy());
  if (c.icon != lastIcon) {
    lastIcon = c.icon;
    s->setTrayIcon(std::string(trayPicture(c.icon)));
  }
  s->setTrayTooltip(c.tooltip);
}

Result<std::vector<Gallery>> App::Galleries() {
  std::shared_ptr<API> client;
  {
    MutexLock lk(mu);
    client = api;
  }
  if (!client) return errNotConnected;
  auto [ctx, cancel] = Context::withTimeout(life, kCallLimit);
  Result<std::vector<Gallery>> r = client->Galleries(ctx);
  cancel();
  // The local sign-in is dropped as well, so the next view shows the page signed out.
  if (is(r.err, errNotConnected)) {
    signOutLocal();
    return r.err;
  }
  if (is(r.err, errNoInternet)) return Error("No internet connection");
  return r;
}

Error App::Start(const std::string& title, const std::string& date, const std::string& galleryID,
                 const std::string& galleryTitle) {
  std::string name = trimSpace(title);
  // A name is needed only for a new gallery: a title of two spaces with no gallery ID is refused,
  // while the same title with an ID goes on.
  if (galleryID.empty() && name.empty()) return Error("Enter a gallery name");
  auto [ctx, cancel] = Context::withTimeout(life, kCallLimit);
  Error err = engine->Start(ctx, name, date, galleryID, galleryTitle);
  cancel();
  if (is(err, errNoInternet))
    return Error("No internet connection. Try again when you are online.");
  if (is(err, errNotConnected)) {
    signOutLocal();
    return Error("Please sign in again.");
  }
  return err;
}

void App::ClearPending() { engine->ClearPending(); }
void App::Pause(const std::string& id) { engine->Pause(id); }
void App::Resume(const std::string& id) { engine->Resume(id); }
void App::Retry(const std::string& id) { engine->Retry(id); }
void App::Cancel(const std::string& id) { engine->Cancel(id); }
void App::Dismiss(const std::string& id) { engine->Dismiss(id); }
void App::ClearNotice() { engine->ClearNotice(); }

void App::ChooseFolder() {
  // Runs as a task so that the page's call returns while the folder dialog is open.
  spawn([this] {
    Shell* s = host();
    if (!s) return;
    std::optional<std::string> path = s->chooseFolder("Choose the wedding folder");
    if (!path || path->empty()) return;
    scan({*path});
  });
}

// Works on the caller's thread until the folders and capture times are read. The engine and this
// method share one Scan, and passing it again with the date tells which scan the date belongs to.
void App::scan(const std::vector<std::string>& paths) {
  Shell* s = host();
  if (s) s->emitEvent("scanning", true);
  auto found = std::make_shared<Scan>(ScanPaths(paths));
  engine->SetPending(found);
  if (s) s->emitEvent("scanning", false);
  // The review shows at once; its date follows when the photos' capture times are read.
  engine->SetPendingDate(found, commonCaptureDate(*found));
}

void App::openPage(const std::string& url) {
  if (Shell* s = host()) (void)s->openURL(url);
}

void App::OpenGallery(const std::string& galleryID) {
  openPage(deps.siteBase + "/studio.html#gallery/" + galleryID + "/photos");
}

void App::OpenDevices() { openPage(deps.siteBase + "/studio.html#profile"); }

void App::OpenSite() { openPage(deps.siteBase + "/studio.html"); }

// With a studio slug the link puts that slug before the site's host name and the gallery slug in
// the path; without one the gallery slug goes into the g parameter. False when signed out, without
// a slug or without a host.
bool App::CopyLink(const std::string& slug) {
  std::shared_ptr<Me> account;
  {
    MutexLock lk(mu);
    account = me;
  }
  Shell* s = host();
  if (!account || slug.empty() || !s) return false;
  std::string link;
  if (!account->StudioSlug.empty()) {
    const std::string& site = deps.siteBase;
    size_t sep = site.find("://");
    // An address without a scheme is taken as a bare host and gets https. With http, sep is 4 and
    // the host name starts at 7, past the three separator characters.
    std::string scheme = sep == std::string::npos ? "https" : site.substr(0, sep);
    std::string host = sep == std::string::npos ? site : site.substr(sep + 3);
    link = scheme + "://" + account->StudioSlug + "." + host + "/" + slug;
  } else {
    link = deps.siteBase + "/gallery?g=" + slug;
  }
  return s->setClipboard(link);
}

Error App::SaveSettings(const Settings& s) {
  // Applied before the settings are written; only the result of the writing reaches the caller.
  deps.autostart(s.StartWithWindows);
  return engine->UpdateSettings(s);
}

void App::Hide() {
  if (Shell* s = host()) s->hideWindow();
}

void App::Quit() {
  endCalls();
  if (Shell* s = host()) s->quit();
}

void App::showWindow() {
  if (Shell* s = host()) s->showWindow();
}

}  // namespace bv
