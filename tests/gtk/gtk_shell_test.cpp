// The GTK shell on a private desktop: window, page, bridge, drops, tray, picker, quit.
// One shell serves the whole suite, as in the program; the tests run in order and leave
// the window hidden.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "shell/gtk/gtk_shell.h"
#include "tests/gtk/desktop.h"
#include "tests/gtk/x11_props.h"
#include "tests/support/temp_dir.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::evalPage;
using test::settle;
using test::spinUntil;
using test::xdo;

// A file that cannot be opened gives nullopt, so it stays distinct from an empty one, which gives
// "". Binary mode keeps bytes such as those of a picture unchanged.
std::optional<std::string> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fake application's starting view. It carries the version string that the bridge test reads
// back through GetView, and signedInView builds on it by changing only the fields that differ.
json signedOutView() {
  return {{"signed_in", false},
          {"connecting", false},
          {"connect_err", ""},
          {"studio", ""},
          {"studio_slug", ""},
          {"used", 0},
          {"limit", 0},
          {"offline", false},
          {"notice", ""},
          {"pending", nullptr},
          {"jobs", json::array()},
          {"settings",
           {{"start_with_windows", true}, {"slow_when_busy", false}, {"notify_done", true}}},
          {"version", "1.0.4"}};
}

json signedInView() {
  json v = signedOutView();
  v["signed_in"] = true;
  v["studio"] = "Anna Berg Studio";
  v["studio_slug"] = "annaberg";
  // This does not fit in 32 bits, so the value also has to survive the bridge as a large integer.
  v["limit"] = 100000000000;
  return v;
}

// What the application would do, recorded.
struct FakeApp {
  // Guards view, calls and drops, which the handlers and the test bodies touch from different
  // threads. The counters below are atomic and need no lock.
  std::mutex mu;
  json view = signedOutView();
  std::vector<std::string> calls;
  std::vector<std::vector<std::string>> drops;
  std::atomic<int> opens{0}, sites{0}, quits{0};
  std::atomic<bool> slowRelease{false};
  // Filled in after GtkShell::open, because the handlers must exist before the shell does. Only
  // the quit handler uses it.
  GtkShell* shell = nullptr;

  ShellHandlers handlers() {
    ShellHandlers h;
    // The name is recorded before the call does its work, so a test can see through callCount that
    // "Slow" has begun while it is still blocked. Names without a case of their own, such as
    // "Nothing" and "Hide", answer null.
    h.call = [this](const std::string& name, const json&) -> Result<json> {
      {
        // Held only for the push: keeping it during the wait in "Slow" would block GetView and
        // callCount as well.
        std::lock_guard lock(mu);
        calls.push_back(name);
      }
      if (name == "GetView") {
        std::lock_guard lock(mu);
        return view;
      }
      // An error result must reach the page as a rejected promise whose Error carries this text.
      if (name == "Fail") return Error("Enter a gallery name");
      // Blocks the thread that runs the handler until the test sets slowRelease. If that were the
      // thread of the GTK loop, the page could not answer anything in the meantime.
      if (name == "Slow") {
        while (!slowRelease) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return json("slow done");
      }
      return json(nullptr);
    };
    h.dropped = [this](std::vector<std::string> paths) {
      std::lock_guard lock(mu);
      drops.push_back(std::move(paths));
    };
    h.open = [this] { ++opens; };
    h.openSite = [this] { ++sites; };
    // Counts first and then stops the shell, so the count is already in place when run() returns
    // to the last test.
    h.quit = [this] {
      ++quits;
      shell->quit();
    };
    return h;
  }

  size_t callCount(const std::string& name) {
    std::lock_guard lock(mu);
    return std::count(calls.begin(), calls.end(), name);
  }
};

// Serves the page from the source tree. A missing asset comes back as nullopt from readFile.
std::optional<std::string> frontendFile(const std::string& path) {
  return readFile(fs::path(BRIMVALE_SOURCE_DIR) / "frontend" / path);
}

struct Origin {
  int x = 0, y = 0;
};

// Gives the window's position in screen coordinates, which xdo and DragSource also take. A
// GtkWidget has no GdkWindow until it is realized, so the tests show the window before asking.
Origin origin(GtkWindow* w) {
  Origin o;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w)), &o.x, &o.y);
  return o;
}

class GtkShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtkDisplayAvailable()) << "no display: run under tests/gtk/run-desktop.sh";
    // The watcher is up before the shell opens, so the tray item finds a host to register with.
    watcher = new test::SniWatcher;
    ASSERT_TRUE(watcher->ready());
    app = new FakeApp;
    GtkShellOptions options;
    options.siteBase = "http://127.0.0.1:8417";
    options.asset = frontendFile;
    auto shell = GtkShell::open(options, app->handlers());
    ASSERT_TRUE(shell.ok()) << shell.err.text();
    // Ownership moves to the raw pointer in FakeApp, which TearDownTestSuite deletes. From here on
    // the quit handler can reach the shell.
    app->shell = shell.value.release();
  }
  static void TearDownTestSuite() {
    // The shell goes first, because its handlers hold a pointer to app.
    delete app->shell;
    delete app;
    delete watcher;
  }

  static GtkShell& shell() { return *app->shell; }
  static GtkWindow* window() { return shell().window(); }
  static WebKitWebView* view() { return shell().webView(); }
  static bool visible() { return gtk_widget_get_visible(GTK_WIDGET(window())); }

  // Shows the window from another thread, as the application does, and waits for the page.
  static void showFromTask() {
    test::onTask([] { shell().showWindow(); });
    // Waits for the window to be mapped, not merely marked visible, as positions and pointer input
    // need it on the screen. A failed ASSERT here leaves only this helper; the calling test goes
    // on.
    ASSERT_TRUE(spinUntil([] { return gtk_widget_get_mapped(GTK_WIDGET(window())); }));
    settle(100);
  }

  static void hide() {
    test::onTask([] { shell().hideWindow(); });
    spinUntil([] { return !visible(); });
  }

  static void pushView(const json& v) {
    {
      // The stored view changes before the event goes out, so a GetView made in answer to the
      // event gets the same data. The lock is released before emitEvent.
      std::lock_guard lock(app->mu);
      app->view = v;
    }
    std::thread t([v] { shell().emitEvent("view", v); });
    // The join shows that emitEvent returned on a foreign thread, not that the page has drawn the
    // view. Callers follow with pageShows for that.
    t.join();
  }

  // Polls the page's visible text for up to ten seconds. json(text).dump() turns the text into a
  // quoted script literal, so quotes or backslashes cannot break the expression; it throws on
  // invalid UTF-8, so callers pass valid text.
  static bool pageShows(const std::string& text) {
    return spinUntil(
        [&] {
          return evalPage(view(), "document.getElementById('root').innerText.includes(" +
                                      json(text).dump() + ")") == true;
        },
        std::chrono::seconds(10));
  }

  struct MenuItem {
    std::string bus, menu;
    int id = 0;
  };
  static FakeApp* app;
  static test::SniWatcher* watcher;
  static MenuItem quitItem;  // found by the tray test, clicked by the last one
};

FakeApp* GtkShellTest::app = nullptr;
test::SniWatcher* GtkShellTest::watcher = nullptr;
GtkShellTest::MenuItem GtkShellTest::quitItem;

// Has to run first: the hidden state at the start can only be seen before another test shows the
// window.
TEST_F(GtkShellTest, WindowAsSetAndHiddenAtStart) {
  GtkWindow* w = window();
  EXPECT_FALSE(visible());
  EXPECT_STREQ(gtk_window_get_title(w), "Brimvale Uploader");
  EXPECT_FALSE(gtk_window_get_decorated(w));
  EXPECT_FALSE(gtk_window_get_resizable(w));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(w));

  showFromTask();
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 640);
  // Read from the X server after mapping, so this checks the state the window really has and not
  // just the hints given to GTK.
  auto state = test::atomList(GTK_WIDGET(w), "_NET_WM_STATE");
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
  // No panel on this display: the bottom-right corner of the 1280×800 screen, 8 px in.
  Origin o = origin(w);
  // With a 400×640 window this is 1280 - 400 - 8 = 872 across and 800 - 640 - 8 = 152 down.
  EXPECT_EQ(o.x, 1280 - 400 - 8);
  EXPECT_EQ(o.y, 800 - 640 - 8);
  GdkRGBA bg;
  webkit_web_view_get_background_color(view(), &bg);
  // Each channel is at most 1.0, so a sum of 4.0 means opaque white.
  EXPECT_EQ(bg.red + bg.green + bg.blue + bg.alpha, 4.0);
  hide();
}

TEST_F(GtkShellTest, FirstScreenWithTheFontLoaded) {
  showFromTask();
  ASSERT_TRUE(pageShows("Sign in"));
  EXPECT_GE(app->callCount("GetView"), 1u);
  // Fonts load after the text is laid out, so the test polls until the 600 weight is usable;
  // otherwise the picture below could show a fallback font.
  ASSERT_TRUE(spinUntil([] {
    return evalPage(
               view(),
               "document.fonts.status === 'loaded' && document.fonts.check('600 12px Jakarta')") ==
           true;
  }));
  auto families =
      evalPage(view(), "[...document.fonts].filter(f => f.status === 'loaded').map(f => f.family)");
  // empty() is true for null as well as for an empty array, so a script that gave nothing fails
  // here too.
  EXPECT_FALSE(families.empty()) << families;
  EXPECT_EQ(evalPage(view(), "bridge.siteBase"), "http://127.0.0.1:8417");
  settle(400);  // the fade-in

  cairo_surface_t* shot = nullptr;
  // The snapshot arrives asynchronously. The callback has no captures, so that it converts to a C
  // function pointer, and receives the address of shot as its user data. A failed snapshot leaves
  // shot null and the wait below times out.
  webkit_web_view_get_snapshot(
      view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer out) {
        *static_cast<cairo_surface_t**>(out) =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
      },
      &shot);
  ASSERT_TRUE(spinUntil([&] { return shot != nullptr; }));
  EXPECT_EQ(cairo_image_surface_get_width(shot), 400);
  EXPECT_EQ(cairo_image_surface_get_height(shot), 640);
  fs::create_directories(BRIMVALE_ARTEFACT_DIR);
  EXPECT_EQ(cairo_surface_write_to_png(shot, BRIMVALE_ARTEFACT_DIR "/first-screen.png"),
            CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(shot);
  hide();
}

TEST_F(GtkShellTest, BridgeCallsAnswerOffTheUiThread) {
  // Maps a wrongly resolved promise to 'resolved', so the comparison fails with a readable value.
  // The error must be a real Error object, not a bare string.
  EXPECT_EQ(evalPage(view(),
                     "await bridge.call('Fail').then(() => 'resolved', (e) => e instanceof Error "
                     "&& e.message)"),
            "Enter a gallery name");
  EXPECT_EQ(evalPage(view(), "await bridge.call('Nothing', 1, 'two')"), nullptr);
  // A call that takes long holds up neither the page nor other calls.
  app->slowRelease = false;
  // The comma expression evaluates to 0, so evalPage returns at once instead of waiting for the
  // pending promise, which is kept in a global for later.
  evalPage(view(), "(globalThis.slow = bridge.call('Slow'), 0)");
  // Makes sure "Slow" is already blocked in its handler before the next call is made; without this
  // the two might not overlap.
  ASSERT_TRUE(spinUntil([] { return app->callCount("Slow") == 1; }));
  EXPECT_EQ(evalPage(view(), "(await bridge.call('GetView')).version"), "1.0.4");
  app->slowRelease = true;
  EXPECT_EQ(evalPage(view(), "await globalThis.slow"), "slow done");
  // Only call, on and siteBase are seen on the bridge.
  EXPECT_EQ(evalPage(view(), "Object.keys(bridge).sort()"), json({"call", "on", "siteBase"}));
}

TEST_F(GtkShellTest, EventsFromAnyThreadReachThePage) {
  json v = signedInView();
  // One running job with figures that agree: 4120000000 - 1870000000 bytes left at 6400000 a
  // second is 351 whole seconds, shown as 6 minutes when rounded. The title holds markup
  // characters, which must appear as text.
  v["jobs"] = json::array({{{"id", "job-1"},
                            {"gallery_id", "gal-1"},
                            {"title", "Emma & Liam <3"},
                            {"slug", "emma-liam"},
                            {"is_new", true},
                            {"state", "running"},
                            {"paused_by", ""},
                            {"total", 412},
                            {"done", 187},
                            {"failed", 0},
                            {"dupes", 0},
                            {"bytes", 4120000000},
                            {"done_bytes", 1870000000},
                            {"speed", 6400000},
                            {"eta_sec", 351},
                            {"sections", json::array()},
                            {"failures", nullptr},
                            {"minutes", 6}}});
  pushView(v);
  EXPECT_TRUE(pageShows("Emma & Liam <3"));
  // A text that is not UTF-8 arrives replaced rather than losing the event.
  v["jobs"][0]["title"] = "Caf\xe9 shoot";
  pushView(v);
  // The lone byte e9 is not valid UTF-8 and must show as U+FFFD, whose UTF-8 form is ef bf bd.
  EXPECT_TRUE(pageShows("Caf\xef\xbf\xbd shoot"));
  // Takes the job away again, which brings the page back to its drop area.
  pushView(signedInView());
  EXPECT_TRUE(pageShows("Drop the wedding folder here"));
}

TEST_F(GtkShellTest, DropOfAFolderGivesItsPathAndTheHintFollowsTheDrag) {
  // The drop area exists only in the signed-in view, so that view must be on the page before the
  // drag begins.
  pushView(signedInView());
  showFromTask();
  ASSERT_TRUE(pageShows("Drop the wedding folder here"));
  bvtest::TempDir tmp;
  // The space, the accented letter and the percent sign are all escaped in a URI, so the path
  // matches only if it is decoded exactly once.
  fs::path folder = tmp.sub("Smith wedding é 100%");
  fs::create_directories(folder);

  // A small drag source in the top-left corner offering the folder and an address.
  char* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  // URI list entries end in CRLF. The second entry is no local file, and the drop must leave it
  // out without losing the first.
  test::DragSource source(std::string(uri) + "\r\nhttp://127.0.0.1/not-a-file\r\n");
  g_free(uri);

  Origin o = origin(window());
  // The point 200,300 lies well inside the 400×640 window.
  ASSERT_TRUE(source.dragTo(o.x + 200, o.y + 300));
  EXPECT_TRUE(spinUntil(
      [] {
        return evalPage(
                   view(),
                   "document.body.classList.contains('file-drop-target-active') && "
                   "document.querySelector('.dz').classList.contains('file-drop-target-active')") ==
               true;
      },
      std::chrono::seconds(5)));
  // Letting go of the button makes the drop. It comes after the hint was seen, so the window has
  // already accepted the drag.
  xdo({"mouseup", "1"});
  ASSERT_TRUE(spinUntil(
      [] {
        std::lock_guard lock(app->mu);
        return !app->drops.empty();
      },
      std::chrono::seconds(5)));
  {
    std::lock_guard lock(app->mu);
    // Exactly one path: the web address must not appear, not even as an empty entry.
    EXPECT_EQ(app->drops.back(), std::vector<std::string>{folder.string()});
  }
  EXPECT_TRUE(spinUntil([] {
    return evalPage(view(),
                    "!document.body.classList.contains('file-drop-target-active') && "
                    "!document.querySelector('.file-drop-target-active')") == true;
  }));
  hide();
}

TEST_F(GtkShellTest, TheHeaderMovesTheWindowAndItsButtonsDoNot) {
  showFromTask();
  Origin before = origin(window());
  // Press on the logo side of the header, move, release. The move starts when the page's
  // message about the press reaches the window: wait for the page to have seen the press, as
  // a page answer comes after the page's earlier messages.
  evalPage(view(),
           "(window.__presses = 0,"
           " addEventListener('mousedown', () => window.__presses++, true), 0)");
  // 60,28 is measured from the window's corner. The pointer ends at -40,-72, so the whole drag is
  // 100 px left and 100 px up, which is the shift checked below.
  xdo({"mousemove", std::to_string(before.x + 60), std::to_string(before.y + 28)});
  xdo({"mousedown", "1"});
  ASSERT_TRUE(spinUntil([] { return evalPage(view(), "window.__presses") == 1; }));
  xdo({"mousemove", std::to_string(before.x + 10), std::to_string(before.y - 20)});
  xdo({"mousemove", std::to_string(before.x - 40), std::to_string(before.y - 72)});
  xdo({"mouseup", "1"});
  // The window follows the pointer with a delay, so its position is polled rather than read once.
  ASSERT_TRUE(
      spinUntil([&] { return origin(window()).x == before.x - 100; }, std::chrono::seconds(5)));
  EXPECT_EQ(origin(window()).y, before.y - 100);

  // The Hide button is outside the drag region: a click there is a click.
  Origin now = origin(window());
  // The centre of the button in page coordinates. The window has no decorations and the page fills
  // it, so adding the window's origin gives the screen position.
  auto hideAt = evalPage(view(),
                         "(r => [r.x + r.width / 2, r.y + r.height / 2])("
                         "document.querySelector('[data-act=hide]').getBoundingClientRect())");
  ASSERT_TRUE(hideAt.is_array()) << hideAt;
  xdo({"mousemove", std::to_string(now.x + hideAt[0].get<int>()),
       std::to_string(now.y + hideAt[1].get<int>())});
  xdo({"click", "1"});
  // The fake only records "Hide" and does not act on it, so the window stays up and its position
  // can still be compared.
  EXPECT_TRUE(spinUntil([] { return app->callCount("Hide") == 1; }));
  EXPECT_EQ(origin(window()).x, now.x);
  hide();
}

TEST_F(GtkShellTest, CloseOnlyHides) {
  showFromTask();
  // Asks for closing as a window manager would, through the delete event, which a window may
  // answer by something other than being destroyed.
  gtk_window_close(window());
  ASSERT_TRUE(spinUntil([] { return !visible(); }));
  EXPECT_TRUE(GTK_IS_WINDOW(window()));
  // The same window and page come back.
  evalPage(view(), "(globalThis.marker = 42, 0)");
  showFromTask();
  // A script global survives only while the same document stays loaded, so 42 shows that hiding
  // and showing did not reload the page.
  EXPECT_EQ(evalPage(view(), "globalThis.marker"), 42);
  hide();
}

TEST_F(GtkShellTest, TrayRegisteredWithMenuPictureAndTooltip) {
  ASSERT_TRUE(spinUntil([] { return !watcher->items().empty(); }));
  ASSERT_EQ(watcher->items().size(), 1u);
  test::TrayItem item = watcher->items()[0];
  // Reads one tray property over D-Bus. Menu is an object path and the others are strings, so both
  // types are accepted; a failed call or another type gives "", which lets the polls below simply
  // try again.
  auto prop = [&](const char* name) -> std::string {
    GVariant* r = test::busCall(item.bus, item.path, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!r) return "";
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                            g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : "";
    g_variant_unref(v);
    g_variant_unref(r);
    return s;
  };

  // Not real pictures: the test only compares bytes, so the shell must write what it is given
  // unchanged.
  std::string off = "\x89PNG picture off", busy = "\x89PNG picture busy";
  shell().setTrayIcon(off);
  shell().setTrayTooltip("Brimvale Uploader");
  ASSERT_TRUE(spinUntil([&] { return prop("IconName").starts_with("tray-"); }));
  std::string offName = prop("IconName");
  // A tray host finds the picture as a file called IconName inside IconThemePath, so both
  // properties and the file have to agree.
  EXPECT_EQ(readFile(fs::path(prop("IconThemePath")) / (offName + ".png")), off);
  EXPECT_EQ(prop("Title"), "Brimvale Uploader");

  std::thread t([&] {
    shell().setTrayIcon(busy);
    shell().setTrayTooltip("Uploading Smith wedding \xc2\xb7 120 of 870");
  });
  t.join();
  // A new picture must come under a new name. Waiting for the name to change also keeps the next
  // check from reading the old file.
  ASSERT_TRUE(spinUntil([&] { return prop("IconName") != offName; }));
  EXPECT_EQ(readFile(fs::path(prop("IconThemePath")) / (prop("IconName") + ".png")), busy);
  EXPECT_TRUE(
      spinUntil([&] { return prop("Title") == "Uploading Smith wedding \xc2\xb7 120 of 870"; }));

  // The menu, over dbusmenu: its labels in order, and the items acting.
  std::string menu = prop("Menu");
  ASSERT_FALSE(menu.empty());
  // Asks for the children of item 0, the root, to full depth (-1); the empty name list requests
  // every property. The reply is a revision followed by the root, and the root is an id, its
  // properties and its children.
  GVariant* layout = test::busCall(item.bus, menu, "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::string> labels;
  std::vector<int> ids;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child is wrapped in a variant of its own, which has to be opened before its id and
    // properties can be read.
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    int id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    const char* type = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    // Separators and items without a label still add an entry, so labels and ids keep the same
    // indexes.
    labels.push_back(type && std::string(type) == "separator" ? "-" : (label ? label : "?"));
    ids.push_back(id);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Open", "Open Brimvale", "-", "Quit"}));
  ASSERT_EQ(ids.size(), 4u);
  // Only the first two items are clicked. Index 3, "Quit", would end the shell, so its id is kept
  // for the last test.
  for (int index : {0, 1}) {
    test::busCall(item.bus, menu, "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", ids[index], "clicked", g_variant_new_int32(0), 0u));
  }
  EXPECT_TRUE(spinUntil([] { return app->opens == 1 && app->sites == 1; }));
  quitItem = {item.bus, menu, ids[3]};
}

TEST_F(GtkShellTest, FolderPickerAsAsked) {
  bvtest::TempDir tmp;
  // Starts as a text that is neither a real folder nor nullopt, so a result that was never written
  // cannot pass for a cancelled dialog.
  std::optional<std::string> picked = "unset";
  std::atomic<bool> done{false};
  // chooseFolder blocks its caller until the dialog is answered, so it runs on its own thread
  // while this one turns the GTK loop and looks for the dialog. picked is written before done, so
  // it may be read only once done is true.
  auto pickOnce = [&] {
    done = false;
    std::thread([&] {
      picked = shell().chooseFolder("Choose the wedding folder");
      done = true;
    }).detach();
    GtkFileChooser* chooser = nullptr;
    EXPECT_TRUE(spinUntil([&] {
      GList* all = gtk_window_list_toplevels();
      // Matches type, visibility and title, so neither the shell's own window nor a dialog that is
      // already hidden is taken.
      for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
            g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Choose the wedding folder") == 0)
          chooser = GTK_FILE_CHOOSER(l->data);
      g_list_free(all);
      return chooser != nullptr;
    }));
    return chooser;
  };

  GtkFileChooser* chooser = pickOnce();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  EXPECT_TRUE(gtk_file_chooser_get_create_folders(chooser));
  gtk_file_chooser_set_current_folder(chooser, tmp.str().c_str());
  // The chooser loads a folder asynchronously; accepting before it has settled could return a
  // different one.
  settle(200);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spinUntil([&] { return done.load(); }));
  EXPECT_EQ(picked, tmp.str());

  chooser = pickOnce();
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spinUntil([&] { return done.load(); }));
  EXPECT_EQ(picked, std::nullopt);
}

TEST_F(GtkShellTest, ClipboardAndAddressesByExec) {
  test::onTask([] { EXPECT_TRUE(shell().setClipboard("http://annaberg.127.0.0.1/emma-liam")); });
  // Returns a newly allocated string, freed below, and runs the main loop while it waits for the
  // clipboard's contents.
  char* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  EXPECT_STREQ(text, "http://annaberg.127.0.0.1/emma-liam");
  g_free(text);

  // A stand-in xdg-open records its arguments: one, the path of a private page that forwards to
  // the address, so the address shows in no process list.
  bvtest::TempDir tmp;
  fs::path log = tmp.path() / "args";
  {
    // Writes the arguments to a temporary file and then renames it, so the log appears only when
    // complete. Streaming an fs::path puts double quotes around it, which the shell script needs
    // as well.
    std::ofstream s(tmp.path() / "xdg-open");
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << log << ".tmp && mv "
      << log << ".tmp " << log << "\n";
  }
  fs::permissions(tmp.path() / "xdg-open", fs::perms::owner_all);
  std::string path = g_getenv("PATH");
  g_setenv("PATH", (tmp.str() + ":" + path).c_str(), TRUE);
  // The space, the semicolon and $HOME would change meaning if a shell ever read the address; it
  // must arrive in the page letter for letter.
  std::string url = "http://127.0.0.1:8417/studio.html#gallery/a b;touch $HOME/x/photos";
  EXPECT_FALSE(shell().openURL(url));
  ASSERT_TRUE(spinUntil([&] { return fs::exists(log); }, std::chrono::seconds(10)));
  std::string arg = readFile(log).value_or("");
  ASSERT_EQ(arg.rfind("file:///", 0), 0u) << arg;
  EXPECT_EQ(arg.find("8417"), std::string::npos);
  fs::path page = arg.substr(7, arg.size() - 8);
  EXPECT_NE(readFile(page).value_or("").find("url=" + url + "\""), std::string::npos);
  // The page holds the address, so only its owner may read it, and its directory is closed to
  // others too.
  EXPECT_EQ(fs::status(page).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(page.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // An opener that fails is the shell's failure too.
  {
    // Rewriting the file in place keeps its execute permission, so only the exit status differs.
    std::ofstream s(tmp.path() / "xdg-open");
    s << "#!/bin/sh\nexit 3\n";
  }
  EXPECT_TRUE(shell().openURL(url));
  g_setenv("PATH", path.c_str(), TRUE);
}

// Must stay last, since the loop does not run again afterwards, and it relies on the menu item
// that the tray test stored.
TEST_F(GtkShellTest, QuitFromTheTrayEndsTheRun) {
  ASSERT_FALSE(quitItem.bus.empty()) << "needs the tray test";
  // run() holds this thread until the quit, so the click comes from another one. It may be sent
  // before the loop starts; the call waits up to 5 seconds for its reply.
  std::thread clicker([] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(
        bus, quitItem.bus.c_str(), quitItem.menu.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", quitItem.id, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_object_unref(bus);
  });
  EXPECT_TRUE(shell().run().ok());
  clicker.join();
  EXPECT_EQ(app->quits, 1);
  // Once the loop has ended, calls that wait for it return at once.
  std::thread late([] {
    shell().showWindow();
    // False, because no loop was there to do the work: the caller learns that the text was not
    // set.
    EXPECT_FALSE(shell().setClipboard("late"));
  });
  late.join();  // no loop runs now: this returns only because the waits end
}

}  // namespace
}  // namespace bv
