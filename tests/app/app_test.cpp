// App against the fake host: the push, the view, the bridge and the links.
#include <fstream>

#include "app/bridge.h"
#include "platform/appdir.h"
#include "tests/app/app_fixture.h"
#include "tests/support/temp_dir.h"

namespace bv {
namespace {

using namespace std::chrono_literals;

// Ten changes must share one timer: one 250 ms sleep is recorded and one view arrives once the
// gate opens.
TEST_F(AppTest, BurstOfChangesGivesOneViewAfterTheDelay) {
  makeApp();
  for (int i = 0; i < 10; ++i) app->emit();
  // Waits until the push is really asleep; without it the checks below could run before the timer
  // was armed.
  ASSERT_TRUE(gate.asked(1));
  EXPECT_EQ(gate.all(), std::vector<std::chrono::nanoseconds>{250ms});
  EXPECT_TRUE(views().empty()) << "nothing is pushed before the timer ends";
  gate.release();
  ASSERT_TRUE(bvtest::waitFor([&] { return views().size() == 1; }));
  // No timer is armed any more.
  EXPECT_EQ(gate.all().size(), 1u);
  EXPECT_EQ(views().size(), 1u);
}

// After the first view has arrived, two more changes arm one new timer, not two, so the totals are
// two sleeps and two views.
TEST_F(AppTest, ChangeDuringAPushSchedulesOneMore) {
  makeApp();
  app->emit();
  ASSERT_TRUE(gate.asked(1));
  gate.release();
  ASSERT_TRUE(bvtest::waitFor([&] { return views().size() == 1; }));
  app->emit();
  app->emit();
  ASSERT_TRUE(gate.asked(2));
  EXPECT_EQ(gate.all().back(), std::chrono::nanoseconds(250ms));
  gate.release();
  ASSERT_TRUE(bvtest::waitFor([&] { return views().size() == 2; }));
  EXPECT_EQ(gate.all().size(), 2u);
}

TEST_F(AppTest, SignedOutViewHasEmptyListsAndAccount) {
  makeApp();
  Json v = toJSON(app->GetView());
  EXPECT_EQ(v["signed_in"], false);
  EXPECT_EQ(v["studio"], "");
  EXPECT_EQ(v["studio_slug"], "");
  EXPECT_EQ(v["used"], 0);
  EXPECT_EQ(v["limit"], 0);
  // A signed-out view still carries an empty array for jobs, while pending is null when no folder
  // is waiting.
  ASSERT_TRUE(v["jobs"].is_array()) << "jobs is never null";
  EXPECT_TRUE(v["jobs"].empty());
  EXPECT_TRUE(v["pending"].is_null());
  EXPECT_EQ(v["version"], "1.0.4");
#ifdef _WIN32
  EXPECT_EQ(v["platform"], "windows");
#else
  EXPECT_EQ(v["platform"], "linux");
#endif
  EXPECT_EQ(v["settings"], toJSON(Settings{}));
  // v was taken before the second GetView() call, so its number must be the lower one.
  EXPECT_LT(v["seq"].get<uint64_t>(), toJSON(app->GetView())["seq"].get<uint64_t>())
      << "a later view has a higher number";
  // The key order is the page's contract.
  std::vector<std::string> keys;
  // The expected list is not alphabetical, so this passes only while Json keeps its keys in the
  // order they were added.
  for (auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"signed_in", "connecting", "connect_err", "studio",
                                            "studio_slug", "used", "limit", "offline", "notice",
                                            "pending", "jobs", "settings", "version", "platform",
                                            "without_keyring", "seq"}));
}

TEST_F(AppTest, CancelledPickerChangesNothing) {
  makeApp();
  shell.answerPicker(std::nullopt);
  app->ChooseFolder();
  // Ending the App before the picker was asked could pass for the wrong reason, so the test first
  // waits for its title.
  ASSERT_TRUE(bvtest::waitFor([&] { return shell.pickerTitles().size() == 1; }));
  app->spawn([] {});  // joins after the picker's task
  app.reset();
  EXPECT_EQ(shell.pickerTitles(), std::vector<std::string>{"Choose the wedding folder"});
  EXPECT_TRUE(shell.events("scanning").empty());
}

// The two scanning events must come in order, true and then false. The one file in a subfolder
// makes the pending total 1.
TEST_F(AppTest, ChosenFolderIsScannedBetweenTwoScanningEvents) {
  bvtest::TempDir photos;
  std::ofstream(photos.sub("Ceremony/a.jpg"), std::ios::binary) << "\xFF\xD8\xFF";
  makeApp();
  shell.answerPicker(photos.str());
  app->ChooseFolder();
  ASSERT_TRUE(bvtest::waitFor([&] { return shell.events("scanning").size() == 2; }));
  auto scanning = shell.events("scanning");
  EXPECT_EQ(scanning[0].value, true);
  EXPECT_EQ(scanning[1].value, false);
  // Views wait on the gate clock, so pushes() keeps releasing it until one is sent; the scan alone
  // would not make a view appear.
  ASSERT_TRUE(pushes(1));
  Json pending = views().back()["pending"];
  ASSERT_TRUE(pending.is_object());
  EXPECT_EQ(pending["total"], 1);
}

TEST_F(AppTest, DropWithoutPathsDoesNothing) {
  makeApp();
  app->dropped({});
  // Ending the App before the check leaves it no later chance to send a scanning event.
  app.reset();
  EXPECT_TRUE(shell.events("scanning").empty());
}

// An account as useToken leaves it, without a service: me.json read while offline.
void storeAccount(const AppFolder& folder, const std::string& slug) {
  Me m;
  m.StudioID = "s1";
  m.StudioName = "Smith Studio";
  m.StudioSlug = slug;
  m.Used = 5;
  m.Limit = 100;
  // An Error counts as true when something failed. ASSERT in a helper leaves only the helper, so
  // the calling test goes on.
  ASSERT_FALSE(folder.writeJSON("me.json", toJSON(m)));
}

TEST_F(AppTest, CopyLinkForms) {
  struct Case {
    std::string studioSlug, gallerySlug;
    bool signedIn;
    std::optional<std::string> link;  // none: false and the clipboard left alone
  };
  // A studio slug becomes the subdomain; without one the link goes to the main site with the
  // gallery in the query. An empty gallery slug or a signed-out App gives no link.
  const Case cases[] = {
      {"smith", "june-wedding", true, "https://smith.brimvale.example/june-wedding"},
      {"", "june-wedding", true, "https://brimvale.example/gallery?g=june-wedding"},
      {"smith", "", true, std::nullopt},
      {"smith", "june-wedding", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.studioSlug + "/" + c.gallerySlug + (c.signedIn ? "" : " signed out"));
    // Each case gets a new App but the same folder, so me.json from earlier cases is still there
    // in the signed-out case; without useToken that must not count as signed in.
    makeApp();
    if (c.signedIn) {
      storeAccount(folder, c.studioSlug);
      ASSERT_FALSE(app->useToken(Context::background(), "tok"));
    }
    // The fake host lives through all the cases and its clipboard list grows, so each case
    // compares with the count before it: 0 to 1, 1 to 2, then 2 stays 2.
    size_t before = shell.clipboard().size();
    EXPECT_EQ(app->CopyLink(c.gallerySlug), c.link.has_value());
    auto clip = shell.clipboard();
    if (c.link) {
      ASSERT_EQ(clip.size(), before + 1);
      EXPECT_EQ(clip.back(), *c.link);
    } else {
      EXPECT_EQ(clip.size(), before);
    }
    app.reset();
  }
}

// The account and slug are valid here, so the false can come only from the host refusing the text.
TEST_F(AppTest, CopyLinkReportsARefusingClipboard) {
  makeApp();
  storeAccount(folder, "");
  ASSERT_FALSE(app->useToken(Context::background(), "tok"));
  shell.setClipboardWorks(false);
  EXPECT_FALSE(app->CopyLink("g"));
}

// The fixture's API address has no listener, so the name and the figures 5 and 100 can come only
// from the stored me.json.
TEST_F(AppTest, OfflineStartWithStoredAccountIsSignedIn) {
  makeApp();
  storeAccount(folder, "smith");
  ASSERT_FALSE(app->useToken(Context::background(), "tok"));
  Json v = toJSON(app->GetView());
  EXPECT_EQ(v["signed_in"], true);
  EXPECT_EQ(v["studio"], "Smith Studio");
  EXPECT_EQ(v["used"], 5);
  EXPECT_EQ(v["limit"], 100);
}

TEST_F(AppTest, LinksOpenTheStudioSite) {
  makeApp();
  app->OpenGallery("g42");
  app->OpenDevices();
  // Goes through the handlers the host is given, so the wiring of the menu item is tested as well
  // as the address.
  handlersFor(*app).openSite();  // the tray menu's "Open Brimvale"
  EXPECT_EQ(shell.opened(),
            (std::vector<std::string>{"https://brimvale.example/studio.html#gallery/g42/photos",
                                      "https://brimvale.example/studio.html#profile",
                                      "https://brimvale.example/studio.html"}));
}

// Saving must show in three places: one startup call with false, the current view, and the
// settings read back from the folder.
TEST_F(AppTest, SaveSettingsAppliesTheStartupEntryAndStores) {
  makeApp();
  Settings s{false, true, false};
  ASSERT_FALSE(callBound(*app, "SaveSettings", Json::array({toJSON(s)})).err);
  EXPECT_EQ(autostart, std::vector<bool>{false});
  EXPECT_EQ(toJSON(app->GetView().Settings), toJSON(s));
  EXPECT_EQ(toJSON(loadSettings(folder)), toJSON(s));
}

TEST_F(AppTest, BridgeRefusesUnknownNamesAndWrongArguments) {
  makeApp();
  struct Case {
    std::string name;
    Json args;
  };
  // The list mixes an unknown name, App's own emit(), which the page must not reach, too few or
  // too many arguments, wrong types, and an object where the argument array belongs.
  const Case bad[] = {
      {"Nope", Json::array()},
      {"emit", Json::array()},
      {"Pause", Json::array()},
      {"Pause", Json::array({1})},
      {"Start", Json::array({"a", "b", "c"})},
      {"SaveSettings", Json::array({"x"})},
      {"GetView", Json::object()},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    EXPECT_TRUE(callBound(*app, c.name, c.args).err);
  }
  Result<Json> view = callBound(*app, "GetView", Json::array());
  ASSERT_FALSE(view.err);
  EXPECT_EQ(view.value["signed_in"], false);
  // Dismissing an unknown job is not refused like the calls above: the value is null.
  EXPECT_TRUE(callBound(*app, "Dismiss", Json::array({"no-such-job"})).value.is_null());
}

// Each call must reach the fake host exactly once, and Quit only asks the host to end.
TEST_F(AppTest, WindowOperationsGoToTheHost) {
  makeApp();
  app->Hide();
  app->showWindow();
  app->Quit();
  EXPECT_EQ(shell.hidden(), 1);
  EXPECT_EQ(shell.shown(), 1);
  EXPECT_TRUE(shell.quitAsked());
}

}  // namespace
}  // namespace bv
