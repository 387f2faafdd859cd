// The tray's picture and tooltip, the built-in pictures, and the start-up switch.
#include <gmock/gmock.h>

#include "app/tray.h"
#include "tests/app/app_fixture.h"

namespace bv {
namespace {

JobView job(const std::string& state, const std::string& title = "Smith wedding", int done = 120,
            int total = 870, int failed = 0) {
  JobView j;
  j.State = state;
  j.Title = title;
  j.Done = done;
  j.Total = total;
  j.Failed = failed;
  return j;
}

TEST(Tray, RulesInOrder) {
  struct Case {
    const char* what;
    bool signedIn, offline;
    Engine::BusyState busy;
    // Failures are summed over the jobs in state "done" alone: A has 1, C has 1 and the cancelled
    // B has 4, which gives 2 and not 6. A running flag without a running job in the list leaves
    // the bare program name.
    std::vector<JobView> jobs;
    const char* icon;
    const char* tooltip;
  };
  // The first rule that fits wins: signed out, running, paused, done, idle. Being offline changes
  // the answer while a job runs, but not for a paused queue. The three flags of `busy` stand for
  // running, paused and done in that order; they choose the picture, and the job list supplies the
  // title and numbers of the tooltip.
  const Case cases[] = {
      {"signed out beats everything",
       false,
       true,
       {true, true, true},
       {job("running")},
       "off",
       "Brimvale Uploader · signed out"},
      {"running while offline",
       true,
       true,
       {true, false, false},
       {job("running")},
       "paused",
       "Brimvale Uploader · waiting for internet"},
      {"running and paused",
       true,
       false,
       {true, true, false},
       {job("paused", "Other"), job("running")},
       "busy",
       "Uploading Smith wedding · 120 of 870"},
      {"running, first listed wins",
       true,
       false,
       {true, false, false},
       {job("running", "New", 1, 2), job("running")},
       "busy",
       "Uploading New · 1 of 2"},
      {"running but the view moved on",
       true,
       false,
       {true, false, false},
       {job("done")},
       "busy",
       "Brimvale Uploader"},
      {"paused and done",
       true,
       false,
       {false, true, true},
       {job("paused"), job("done")},
       "paused",
       "Brimvale Uploader · paused"},
      {"paused while offline",
       true,
       true,
       {false, true, false},
       {job("paused")},
       "paused",
       "Brimvale Uploader · paused"},
      {"done",
       true,
       false,
       {false, false, true},
       {job("done")},
       "done",
       "Brimvale Uploader · upload finished"},
      {"done with failures, counted over the finished jobs",
       true,
       false,
       {false, false, true},
       {job("done", "A", 10, 12, 1), job("cancelled", "B", 0, 5, 4), job("done", "C", 3, 4, 1)},
       "done",
       "Brimvale Uploader · upload finished, 2 photos did not upload"},
      {"done with one failure",
       true,
       false,
       {false, false, true},
       {job("done", "A", 10, 11, 1)},
       "done",
       "Brimvale Uploader · upload finished, 1 photo did not upload"},
      {"nothing", true, false, {}, {}, "idle", "Brimvale Uploader"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    View v;
    v.SignedIn = c.signedIn;
    v.Offline = c.offline;
    v.Jobs = c.jobs;
    TrayChoice t = chooseTray(v, c.busy);
    EXPECT_EQ(t.icon, c.icon);
    EXPECT_EQ(t.tooltip, c.tooltip);
  }
}

TEST(Tray, PicturesAre32PixelRGBA) {
  for (const char* name : {"idle", "busy", "done", "paused", "off"}) {
    SCOPED_TRACE(name);
    std::string_view png = trayPicture(name);
    // 33 bytes are the signature (8) and the complete IHDR chunk: length 4, type 4, data 13,
    // checksum 4. With more than that, the offsets read below, 25 at most, lie inside the picture.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](size_t at) {
      // Big-endian, as PNG stores its numbers. Each char goes through uint8_t first, since a
      // signed char from 0x80 up would otherwise spread ones into the higher bytes.
      return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
             uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), 32u);
    EXPECT_EQ(be32(20), 32u);
    EXPECT_EQ(png[24], 8) << "bits per channel";
    EXPECT_EQ(png[25], 6) << "colour with alpha";
  }
  EXPECT_TRUE(trayPicture("nope").empty());
}

class TrayAppTest : public AppTest {};

TEST_F(TrayAppTest, PictureIsHandedOverOnlyWhenItChanges) {
  makeApp();
  for (int i = 1; i <= 3; ++i) {
    // Each push is awaited before the next emit(), so there are three separate ones to compare:
    // each sets the tooltip, but the picture goes to the shell just the first time.
    app->emit();
    ASSERT_TRUE(pushes(size_t(i)));
  }
  EXPECT_EQ(shell.trayIcons(), std::vector<std::string>{std::string(trayPicture("off"))});
  EXPECT_EQ(shell.tooltips(), std::vector<std::string>(3, "Brimvale Uploader · signed out"));
}

TEST(Startup, BackgroundSwitch) {
  struct Case {
    std::vector<std::string> args;
    bool background;
  };
  // Only a whole argument in exactly this spelling counts, at any position; another case, an added
  // value or a leading blank does not switch it on.
  const Case cases[] = {
      {{}, false},
      {{"--background"}, true},
      {{"--browser", "--background"}, true},
      {{"x", "--background", "y"}, true},
      {{"--Background"}, false},
      {{"-background"}, false},
      {{"--background=1"}, false},
      {{"--backgroundx"}, false},
      {{" --background"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(hasBackground(c.args), c.background) << shown;
  }
}

class StartupTest : public AppTest {};

bool askedFor(GateClock& c, std::chrono::milliseconds d) {
  for (auto a : c.all())
    if (a == d) return true;
  return false;
}

TEST_F(StartupTest, WindowComesUpAfter600ms) {
  makeApp();
  app->startUp(false);
  ASSERT_TRUE(bvtest::waitFor([&] { return askedFor(gate, std::chrono::milliseconds(600)); }));
  // The wait has been asked for but not released, so the window must still be hidden.
  EXPECT_EQ(shell.shown(), 0);
  ASSERT_TRUE(bvtest::waitFor([&] {
    // Released on each round, since the push that fills views() waits at the same gate as the
    // window.
    gate.release();
    return shell.shown() == 1 && !views().empty();
  }));
  EXPECT_EQ(autostart, std::vector<bool>{true}) << "the entry is written at every start";
}

TEST_F(StartupTest, BackgroundKeepsTheWindowHidden) {
  makeApp();
  app->startUp(true);
  ASSERT_TRUE(pushes(1));
  app.reset();  // joins the start-up task
  EXPECT_EQ(shell.shown(), 0);
  EXPECT_FALSE(askedFor(gate, std::chrono::milliseconds(600)));
  EXPECT_EQ(autostart, std::vector<bool>{true});
}

// A job of `done` uploaded photos, `failed` failed ones and one skipped as already there.
Job endedJob(int done, int failed) {
  Job j;
  j.Title = "Garden Wedding";
  j.State = JobState::done;
  auto add = [&](int n, ItemStatus st) {
    for (int i = 0; i < n; ++i) {
      j.Items.push_back(std::make_shared<Item>());
      j.Items.back()->Status = st;
    }
  };
  add(done, ItemStatus::done);
  add(failed, ItemStatus::fail);
  // The skipped item is in each job but in none of the expected counts: endedJob(302, 0) has 303
  // items and is reported as 302 photos.
  add(1, ItemStatus::skip);
  return j;
}

TEST_F(StartupTest, FinishedJobBringsTheWindowUpAndNotifiesWhenAsked) {
  makeApp();
  // With a failure the body gives the job's title and the failed count and leaves out the uploaded
  // one; a single photo takes the singular.
  struct Case {
    int done, failed;
    std::string body;
  } cases[] = {{302, 0, "302 photos"},
               {1, 0, "1 photo"},
               {300, 2, "Garden Wedding: 2 photos did not upload"},
               {0, 1, "Garden Wedding: 1 photo did not upload"}};
  std::vector<std::pair<std::string, std::string>> want;
  for (const Case& c : cases) {
    app->jobFinished(endedJob(c.done, c.failed));
    want.emplace_back("Garden Wedding is uploaded", c.body);
  }
  EXPECT_EQ(shell.shown(), 4);
  EXPECT_EQ(shell.notifications(), want);
  // The third member turns notify_done off. It rules both the notification and the window, so
  // neither record changes for the next job.
  ASSERT_FALSE(app->SaveSettings(Settings{true, false, false}));
  app->jobFinished(endedJob(3, 0));
  EXPECT_EQ(shell.shown(), 4);
  EXPECT_EQ(shell.notifications(), want);
}

TEST_F(StartupTest, SecondLaunchBringsTheWindowUp) {
  makeApp();
  // The window comes up within the call itself, without a wait at the gate.
  app->secondLaunch();
  EXPECT_EQ(shell.shown(), 1);
}

}  // namespace
}  // namespace bv
