// The one object the page talks to: its bound operations, the view push and the tray.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/call_gate.h"
#include "app/view.h"
#include "platform/appdir.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/error.h"
#include "base/settings.h"
#include "base/tasks.h"
#include "engine/engine.h"
#include "service/records.h"
#include "service/signin.h"
#include "shell/shell.h"

namespace bv {

// What App needs from outside; tests replace the waits, the folder and the service's addresses.
struct AppDeps {
  const Clock* clock = &realClock();
  AppFolder folder = AppFolder::fromEnvironment();  // token.bin, me.json, settings.json
  std::string apiBase;                              // empty: the configured address
  std::string siteBase;                             // empty: the configured address
  std::function<void(bool on)> autostart;           // empty: the system's start-up list
  // The browser sign-in: a device token, kept by store before the browser says so, or why
  // there is none. Empty: the real one.
  std::function<Result<std::string>(const Context& ctx, const OpenURL& opener,
                                    const StoreToken& store)>
      connect;
};

class App {
 public:
  explicit App(AppDeps deps = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Start-up fills these in this order; the engine's callbacks are emit and jobFinished.
  void setEngine(std::unique_ptr<Engine> e);
  // Binds the host, once, and starts the view push. The host outlives App's tasks: stop()
  // ends them.
  void start(Shell& host);
  Engine& eng() { return *engine; }
  // The host's calls into App pass here (handlersFor).
  CallGate& calls() { return gate; }

  // Bound operations.
  View GetView();
  void SignIn();
  void CancelSignIn();
  void SignOut();
  Result<std::vector<Gallery>> Galleries();
  void ChooseFolder();
  void ClearPending();
  Error Start(const std::string& title, const std::string& date, const std::string& galleryID,
              const std::string& galleryTitle);
  void Pause(const std::string& id);
  void Resume(const std::string& id);
  void Retry(const std::string& id);
  void Cancel(const std::string& id);
  void Dismiss(const std::string& id);
  void ClearNotice();
  void OpenGallery(const std::string& galleryID);
  void OpenDevices();
  bool CopyLink(const std::string& slug);
  Error SaveSettings(const Settings& s);  // the error of writing settings.json
  void Hide();
  void Quit();

  // Not bound.
  void emit();
  void scan(const std::vector<std::string>& paths);
  void showWindow();
  void OpenSite();  // the tray's "Open Brimvale": the studio's pages
  void updateTray(const View& v);
  Error useToken(const Context& ctx, const std::string& token);
  // Signed in with this client as this account, for the view and the engine.
  void signedInAs(std::shared_ptr<API> client, const Me& account);
  void signOutLocal();

  // The start-up task: settings, start-up entry, stored token, first view, the window.
  void startUp(bool background);
  // The host's events.
  void jobFinished(const Job& job);
  void dropped(const std::vector<std::string>& paths);
  void secondLaunch();
  // Starts fn on a task that App joins when it ends.
  void spawn(std::function<void()> fn) { tasks.spawn(std::move(fn)); }

  // The program is ending: no more calls are taken, and the waits and service calls running
  // end at once. Returns at once; safe from any thread.
  void endCalls();
  // Ends every task of App and of the engine, then writes the job list once more. The host's
  // calls still running are waited for first.
  void stop();

 private:
  void pushLoop();
  void push();
  void openPage(const std::string& url);
  void signInFlow();
  Error keepToken(const std::string& token);
  void watchKeyStore();

  Shell* host() const { return shell.load(); }

  std::atomic<Shell*> shell{nullptr};  // the host's application, window and tray in one
  CallGate gate;
  std::unique_ptr<Engine> engine;

  Mutex mu;
  std::shared_ptr<API> api GUARDED_BY(mu);
  std::shared_ptr<Me> me GUARDED_BY(mu);
  bool connecting GUARDED_BY(mu) = false;
  std::string connectErr GUARDED_BY(mu);
  bool withoutKeyStore GUARDED_BY(mu) = false;  // the token's key is in token.key
  bool keyWatch GUARDED_BY(mu) = false;         // watchKeyStore runs
  bool emitT GUARDED_BY(mu) = false;            // a push is scheduled
  std::string lastIcon;                         // the pusher's own
  std::atomic<uint64_t> viewSeq{0};

  AppDeps deps;
  std::condition_variable pushCv;
  Context life = Context::background();  // ends when App stops
  CancelFn endLife;
  std::thread pusher;
  TaskGroup tasks;
};

// The desktop notification of a job that ended: "Garden Wedding is uploaded", "302 photos" (or
// "Garden Wedding: 2 photos did not upload").
struct Notification {
  std::string title, body;
};
Notification finishedNote(const Job& job);

// The browser sign-in against the site and API at these addresses: the device token.
Result<std::string> connectBrowser(const Context& ctx, const OpenURL& opener,
                                   const StoreToken& store, const std::string& siteBase,
                                   const std::string& apiBase);

// Whether the exact argument "--background" is among args (the program's path excluded).
bool hasBackground(const std::vector<std::string>& args);

}  // namespace bv
