// The program in its desktop window: the application and the GTK shell together, in this
// process and as the real brimvale-uploader, on the private desktop of run-desktop.sh.
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/app.h"
#include "app/embedded.h"
#include "app/program.h"
#include "app/window.h"
#include "shell/gtk/gtk_shell.h"
#include "tests/gtk/desktop.h"
#include "tests/gtk/x11_props.h"
#include "tests/photos/fixtures.h"
#include "tests/support/devservice_harness.h"
#include "tests/support/temp_dir.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using test::settle;
using test::spinUntil;

// The dbusmenu id of a tray menu item by its label; 0 when absent.
int menuItem(const test::TrayItem& item, const std::string& menu, const std::string& label) {
  GVariant* layout = test::busCall(item.bus, menu, "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!layout) return 0;
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  int found = 0;
  for (gsize i = 0; i < g_variant_n_children(children) && !found; ++i) {
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    int id = 0;
    g_variant_get_child(child, 0, "i", &id);
    const char* text = nullptr;
    if (g_variant_lookup(g_variant_get_child_value(child, 1), "label", "&s", &text) &&
        label == text)
      found = id;
  }
  return found;
}

std::string trayProperty(const test::TrayItem& item, const char* name) {
  GVariant* r = test::busCall(item.bus, item.path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!r) return "";
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::string s = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  g_variant_unref(r);
  return s;
}

// Clicks a tray menu item from another thread, so the loop that answers may be the one
// that is about to run.
std::thread clickLater(const test::TrayItem& item, const std::string& menu, int id) {
  return std::thread([item, menu, id] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(
        bus, item.bus.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_object_unref(bus);
  });
}

// The real program, started in the background and watched until it ends.
class Launched {
 public:
  explicit Launched(std::vector<std::string> args) {
    args.insert(args.begin(), BRIMVALE_UPLOADER_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    started_ = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                             nullptr, &pid_, nullptr);
    if (started_) g_child_watch_add(pid_, onExit, this);
  }
  ~Launched() {
    if (started_ && !ended_) {
      kill(pid_, SIGKILL);
      spinUntil([this] { return ended_; });
    }
  }
  bool started() const { return started_; }
  bool ended() const { return ended_; }
  // Whether a file whose path holds name is mapped into the process.
  bool maps(const std::string& name) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/maps");
    std::string text(std::istreambuf_iterator<char>(in), {});
    return text.find(name) != std::string::npos;
  }
  int status() const { return status_; }
  // Asks the program to end and waits for it.
  void terminate() {
    kill(pid_, SIGTERM);
    spinUntil([this] { return ended_; });
  }

 private:
  static void onExit(GPid pid, int status, gpointer self) {
    auto* p = static_cast<Launched*>(self);
    p->status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    p->ended_ = true;
    g_spawn_close_pid(pid);
  }
  GPid pid_ = 0;
  bool started_ = false, ended_ = false;
  int status_ = -1;
};

TEST(UploaderWindow, SignedInADroppedFolderLeadsToTheReviewAndQuitSavesTheJobList) {
  test::SniWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  bvtest::DevService service;
  ASSERT_TRUE(service.ok()) << service.startError();
  std::string token = service.mintToken();
  ASSERT_FALSE(token.empty());

  bvtest::TempDir home;
  AppFolder folder(home.sub("app").string());
  fs::create_directories(folder.path());
  AppDeps deps;
  deps.folder = folder;
  deps.apiBase = service.baseURL();
  deps.siteBase = service.baseURL();
  deps.autostart = [](bool) {};
  App app(deps);
  EngineDeps engineDeps;
  engineDeps.userBusy = nullptr;
  engineDeps.folder = folder;
  app.setEngine(NewEngine([&] { app.emit(); }, [&](const Job& j) { app.jobFinished(j); },
                          std::move(engineDeps)));
  auto shell = openWindowHost(app, "", BRIMVALE_WINDOW_MODULE);
  ASSERT_TRUE(shell.ok()) << shell.err.text();
  app.start(*shell.value);
  auto* gtkShell = static_cast<GtkShell*>(shell.value.get());
  WebKitWebView* view = gtkShell->webView();
  auto shows = [&](const std::string& text) {
    return spinUntil(
        [&] {
          return test::evalPage(view, "document.getElementById('root').innerText.includes(" +
                                          Json(text).dump() + ")") == true;
        },
        std::chrono::seconds(15));
  };

  // The tray's picture, by name.
  ASSERT_TRUE(spinUntil([&] { return !watcher.items().empty(); }));
  test::TrayItem item = watcher.items()[0];
  auto picture = [&] {
    fs::path file =
        fs::path(trayProperty(item, "IconThemePath")) / (trayProperty(item, "IconName") + ".png");
    std::ifstream in(file, std::ios::binary);
    std::string png(std::istreambuf_iterator<char>(in), {});
    for (const char* name : {"off", "idle", "busy", "done", "paused"})
      if (png == findAsset(trayIcons(), std::string(name) + ".png")) return std::string(name);
    return std::string("?");
  };
  EXPECT_TRUE(spinUntil([&] { return picture() == "off"; }));

  // Signed in: the first view shows home, and the tray turns idle.
  test::onTask([&] {
    auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(30));
    EXPECT_TRUE(app.useToken(ctx, token).ok());
    cancel();
  });
  app.startUp(false);
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_visible(GTK_WIDGET(gtkShell->window())); }));
  ASSERT_TRUE(shows("Drop the wedding folder here"));
  EXPECT_TRUE(spinUntil([&] { return picture() == "idle"; }));
  EXPECT_EQ(trayProperty(item, "Title"), "Brimvale Uploader");

  // A folder of the day's parts dropped on the window: the engine's pending scan reaches the
  // page as the review.
  fs::path shoot = home.sub("Smith wedding");
  for (const char* part : {"Ceremony", "Reception"}) {
    fs::create_directories(shoot / part);
    auto jpeg = fixtures::makeJPEG(fixtures::photoImage(64, 48, 7));
    std::ofstream(shoot / part / "IMG_0001.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
  }
  {
    char* uri = g_filename_to_uri(shoot.c_str(), nullptr, nullptr);
    test::DragSource source(std::string(uri) + "\r\n");
    g_free(uri);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(gtkShell->window())), &x, &y);
    ASSERT_TRUE(source.dragTo(x + 200, y + 320));
    // Let go once the window takes the drag.
    EXPECT_TRUE(spinUntil([&] {
      return test::evalPage(view, "document.body.classList.contains('file-drop-target-active')") ==
             true;
    }));
    test::xdo({"mouseup", "1"});
  }
  EXPECT_TRUE(shows("Start upload"));
  EXPECT_TRUE(shows("Reception"));

  // Start the upload and quit from the tray at once, before the saver's next round: the run
  // ends, and stopping writes the job list with the new job.
  fs::remove(folder.file("jobs.json"));
  test::evalPage(view, "(document.querySelector('[data-act=start]').click(), 0)");
  ASSERT_TRUE(spinUntil([&] { return !app.GetView().Jobs.empty(); }, std::chrono::seconds(15)));
  EXPECT_TRUE(spinUntil([&] { return picture() == "busy" || picture() == "done"; }));
  int quit = menuItem(item, trayProperty(item, "Menu"), "Quit");
  ASSERT_NE(quit, 0);
  std::thread clicker = clickLater(item, trayProperty(item, "Menu"), quit);
  EXPECT_TRUE(shell.value->run().ok());
  clicker.join();
  app.stop();
  std::ifstream saved(folder.file("jobs.json"));
  Json jobs = Json::parse(saved, nullptr, false);
  ASSERT_TRUE(jobs.is_array()) << jobs;
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].value("title", ""), "Smith wedding");
}

// Quit while a page call runs: the end waits for the call before App and its engine go,
// and the program ends cleanly.
TEST(UploaderWindow, QuitWithAPageCallInFlight) {
  bvtest::TempDir home;
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<int> asked{0};
  std::atomic<bool> saving{false};
  ProgramOptions o;
  o.instanceID = "com.brimvale.test.window";
  o.app.folder = AppFolder(home.sub("app").string());
  fs::create_directories(o.app.folder.path());
  o.app.apiBase = "http://127.0.0.1:9";
  o.app.autostart = [&, go](bool) {
    if (++asked == 2) {  // the first is the start-up's
      saving = true;
      go.wait();
    }
  };
  o.engine.userBusy = nullptr;
  o.openHost = [](App& app) { return openWindowHost(app, "", BRIMVALE_WINDOW_MODULE); };
  Program program(std::move(o));
  Result<bool> started = program.start();
  ASSERT_TRUE(started.ok() && started.value) << started.err.text();
  WebKitWebView* view = static_cast<GtkShell&>(program.host()).webView();
  ASSERT_TRUE(spinUntil([&] { return test::evalPage(view, "typeof bridge") == "object"; }));
  test::evalPage(view,
                 "(bridge.call('SaveSettings', {start_with_windows: false, notify_done: false, "
                 "slow_when_busy: false}), 0)");
  ASSERT_TRUE(spinUntil([&] { return saving.load(); }));

  program.requestEnd();
  EXPECT_TRUE(program.run().ok());
  // The call goes on a moment after the run ended, while the program ends.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release.set_value();
  });
  program.stop();
  later.join();
  std::ifstream saved(home.sub("app") / "settings.json");
  Json settings = Json::parse(saved, nullptr, false);
  EXPECT_EQ(settings.value("notify_done", true), false) << settings;
}

// The real program: hidden with --background, one instance, close only hides, Quit exits 0.
TEST(UploaderProgram, BackgroundSecondLaunchCloseAndQuit) {
  test::SniWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  test::XWindows x;
  const char* title = "Brimvale Uploader";

  Launched program({"--background"});
  ASSERT_TRUE(program.started());

  // Up, with its tray item, and no window shown.
  ASSERT_TRUE(spinUntil([&] { return !watcher.items().empty(); }));
  test::TrayItem item = watcher.items()[0];
  settle(1200);  // past the moment a start without --background shows the window
  unsigned long win = x.find(title);
  EXPECT_FALSE(win && x.viewable(win));

  // A second launch ends at once with status 0 and brings the running copy's window up.
  EXPECT_EQ(test::runProgram({BRIMVALE_UPLOADER_PATH}), 0);
  ASSERT_TRUE(spinUntil([&] { return (win = x.find(title)) && x.viewable(win); },
                        std::chrono::seconds(10)));
  EXPECT_EQ(test::runProgram({BRIMVALE_UPLOADER_PATH, "--background"}), 0);
  settle(300);
  EXPECT_EQ(watcher.items().size(), 1u);

  // Closing the window hides it; the program goes on, and the same window comes back.
  x.requestClose(win);
  EXPECT_TRUE(spinUntil([&] { return !x.viewable(win); }, std::chrono::seconds(10)));
  settle(300);
  EXPECT_FALSE(program.ended());
  EXPECT_EQ(test::runProgram({BRIMVALE_UPLOADER_PATH}), 0);
  EXPECT_TRUE(spinUntil([&] { return x.viewable(win); }, std::chrono::seconds(10)));

  // "Quit" from the tray ends the program with status 0.
  int quit = menuItem(item, trayProperty(item, "Menu"), "Quit");
  ASSERT_NE(quit, 0);
  test::busCall(item.bus, trayProperty(item, "Menu"), "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", quit, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(spinUntil([&] { return program.ended(); }, std::chrono::seconds(20)));
  EXPECT_EQ(program.status(), 0);
}

// GTK, WebKit and the window's module are loaded for the window only: the page in a browser
// tab goes without them.
TEST(UploaderProgram, TheWindowModuleLoadsOnlyForTheWindow) {
  {
    Launched browser({"--background", "--browser", "--test-hooks"});
    ASSERT_TRUE(browser.started());
    ASSERT_TRUE(spinUntil([&] { return browser.maps("libcurl"); }));
    settle(1500);
    ASSERT_FALSE(browser.ended());
    for (const char* lib : {"brimvale-window.so", "libwebkit2gtk", "libgtk-3"})
      EXPECT_FALSE(browser.maps(lib)) << lib;
    browser.terminate();
  }
  Launched window({"--background"});
  ASSERT_TRUE(window.started());
  EXPECT_TRUE(spinUntil([&] { return window.maps("brimvale-window.so"); }));
  EXPECT_TRUE(window.maps("libwebkit2gtk"));
  window.terminate();
  EXPECT_EQ(window.status(), 0);
}

// Without a tray host the program still runs, and a second launch still brings the window up.
TEST(UploaderProgram, WithoutATrayHost) {
  test::XWindows x;
  Launched program({"--background"});
  ASSERT_TRUE(program.started());
  settle(1500);
  unsigned long win = 0;
  EXPECT_EQ(test::runProgram({BRIMVALE_UPLOADER_PATH}), 0);
  EXPECT_TRUE(spinUntil([&] { return (win = x.find("Brimvale Uploader")) && x.viewable(win); },
                        std::chrono::seconds(10)));
  program.terminate();
}

}  // namespace
}  // namespace bv
