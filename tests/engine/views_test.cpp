/*
 * Checks what the engine reports about its jobs: section rows, counts, bytes, speed, time left,
 * failures, the pending scan and minutes. Most tests build items and jobs by hand, push them into
 * an engine's job list under its lock, then read a snapshot with Views(), as values or as JSON.
 * The speed tests also feed byte samples, at chosen times or through a clock the test moves. Views
 * lists jobs in reverse of the order they were added, so the first job added has the highest
 * index.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "engine/engine.h"
#include "engine/store.h"
#include "service/api.h"
#include "tests/engine/engine_access.h"
#include "tests/support/config_sandbox.h"

namespace bv {
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

// The name comes from the size, so items of equal size share one: the default 100 gives f100.jpg,
// which expected strings below rely on.
std::shared_ptr<Item> item(std::string section, std::string status, int64_t size = 100) {
  auto it = std::make_shared<Item>();
  it->Name = "f" + std::to_string(size) + ".jpg";
  it->Section = std::move(section);
  it->Size = size;
  setStatusWord(*it, status);
  return it;
}

std::shared_ptr<Job> job(std::string id, std::string state,
                         std::vector<std::shared_ptr<Item>> items) {
  auto j = std::make_shared<Job>();
  j->ID = std::move(id);
  setStateWord(*j, state);
  j->Items = std::move(items);
  j->Created = wallNow();
  return j;
}

// Puts the job straight into the engine's list, holding the mutex that guards it. The engine
// shares the object, so a test that kept its pointer can still change the job.
void add(Engine& e, std::shared_ptr<Job> j) {
  MutexLock lk(EngineTest::mu(e));
  EngineTest::jobs(e).push_back(std::move(j));
}

// A monotonic time that moves only when the test moves it.
class SetClock : public Clock {
 public:
  Steady::time_point now() const override {
    std::lock_guard lk(mu_);
    return t_;
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lk(mu_);
    t_ += d;
  }

 private:
  mutable std::mutex mu_;
  // Starting an hour past the epoch leaves room to subtract a window of seconds without going
  // below zero.
  Steady::time_point t_{std::chrono::hours(1)};
};

}  // namespace

// Skipped items count for nothing, so Party and Empty get no row. The two spellings of ceremony
// merge under the name from the order list, with 10 + 20 = 30 bytes, the failed one included.
// Sections outside that list follow in order of first appearance.
TEST(SectionsOf, OrderFirstCaseInsensitiveAndOnlyCounted) {
  std::vector<std::shared_ptr<Item>> items = {
      item("ceremony", "done", 10), item("", "wait", 5),      item("Party", "skip", 7),
      item("CEREMONY", "fail", 20), item("Empty", "skip", 1), item("Late", "busy", 3)};
  auto s = sectionsOf(items, std::vector<std::string>{"Ceremony", "Party", "Unused"});
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].Name, "Ceremony");
  EXPECT_EQ(s[0].Total, 2);
  EXPECT_EQ(s[0].Done, 1);
  EXPECT_EQ(s[0].Bytes, 30);
  EXPECT_EQ(s[1].Name, "No section");
  EXPECT_EQ(s[2].Name, "Late");
  EXPECT_TRUE(sectionsOf({}, std::nullopt).empty());
}

TEST(Views, JobCountsFailuresCapAndInFlightBytes) {
  bvtest::ConfigSandbox sb;
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder()));
  std::vector<std::shared_ptr<Item>> items;
  for (int i = 0; i < 60; ++i) items.push_back(item("S", "fail", 1));
  items.push_back(item("S", "skip", 1000));
  items.push_back(item("S", "done", 200));
  auto over = item("S", "busy", 100);
  over->sent = 500;  // more than its size: 95 of 100
  auto half = item("S", "busy", 100);
  half->sent = 50;  // 47
  items.push_back(over);
  items.push_back(half);
  items.push_back(item("S", "busy", 100));  // sent 0 adds nothing
  items.push_back(item("S", "wait", 100));
  add(*e, job("j", "paused", items));
  JobView v = e->Views().jobs.at(0);
  EXPECT_EQ(v.Failed, 60);
  ASSERT_TRUE(v.Failures);
  EXPECT_EQ(v.Failures->size(), 50u);
  EXPECT_EQ(v.Dupes, 1);
  EXPECT_EQ(v.Done, 1);
  // 60 failed, 1 done, 3 busy and 1 waiting; the skipped item is left out here and in Bytes.
  EXPECT_EQ(v.Total, 65);
  EXPECT_EQ(v.Bytes, 60 + 200 + 400);
  // Failed bytes are not counted as done. A busy file counts for 95% of what was sent, cut to
  // whole bytes: 50 * 0.95 = 47.5 gives 47.
  EXPECT_EQ(v.DoneBytes, 200 + 95 + 47);
  EXPECT_EQ(v.Speed, 0);
  EXPECT_EQ(v.EtaSec, 0);
  Json j = toJSON(v);
  EXPECT_EQ(j["failures"][0]["reason"], "");
  EXPECT_TRUE(j["skipped"].is_null());
}

TEST(Views, NewestFirstAllDupesNullFailuresAndPending) {
  bvtest::ConfigSandbox sb;
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder()));
  add(*e, job("old", "done", {item("A", "skip"), item("A", "skip")}));
  add(*e, job("new", "running", {item("A", "wait")}));
  EngineTest::setOffline(*e, true, "Gallery not found");
  auto scan = std::make_shared<Scan>();
  scan->Suggested = "Smith";
  e->SetPending(scan);
  auto vs = e->Views();
  ASSERT_EQ(vs.jobs.size(), 2u);
  EXPECT_EQ(vs.jobs[0].ID, "new");
  const JobView& dup = vs.jobs[1];
  EXPECT_EQ(dup.Total, 0);
  EXPECT_EQ(dup.Bytes, 0);
  EXPECT_EQ(dup.Dupes, 2);
  EXPECT_TRUE(dup.Sections.empty());
  // Unset, not an empty list, when nothing failed; sections stay an array in JSON even when empty.
  EXPECT_FALSE(dup.Failures);
  EXPECT_TRUE(toJSON(dup)["sections"].is_array());
  ASSERT_TRUE(vs.pending);
  EXPECT_EQ(vs.pending->Total, 0);
  EXPECT_EQ(
      toJSON(*vs.pending).dump(),
      R"({"suggested":"Smith","date":"","total":0,"bytes":0,"sections":[],"skipped":null,"missing":[],"earlier":null})");
  EXPECT_TRUE(vs.offline);
  EXPECT_EQ(vs.notice, "Gallery not found");
  auto busy = e->Busy();
  EXPECT_TRUE(busy.running);
  EXPECT_FALSE(busy.paused);
  EXPECT_TRUE(busy.done);
}

TEST(Speed, WindowFloorAndEta) {
  bvtest::ConfigSandbox sb;
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder()));
  EXPECT_EQ(e->speed(), 0);
  EngineTest::addSampleAt(*e, Steady::now() - 20s, 5'000'000);
  EXPECT_EQ(e->speed(), 0);
  EXPECT_EQ(EngineTest::sampleCount(*e), 0u);  // dropped for good

  // One second of data is divided by 3, not 1: 3,000,000 / 3 = 1,000,000.
  EngineTest::addSampleAt(*e, Steady::now() - 1s, 3'000'000);
  EXPECT_NEAR(e->speed(), 1'000'000, 1000);             // the 3-second floor
  // Expired samples are dropped from the front only, so this one still counts: 3,000,000 + 1 +
  // 3,000,000 = 6,000,001.
  EngineTest::addSampleAt(*e, Steady::now() - 20s, 1);  // behind a newer one: kept until the front
  EngineTest::addSampleAt(*e, Steady::now(), 3'000'000);
  double sp = e->speed();
  EXPECT_NEAR(sp, 6'000'001 / 3.0, 1000);

  add(*e, job("run", "running", {item("A", "wait", 10'000'000)}));
  add(*e, job("held", "paused", {item("A", "wait", 10'000'000)}));
  auto vs = e->Views();
  EXPECT_GT(vs.jobs[1].Speed, 1000);
  EXPECT_EQ(vs.jobs[1].EtaSec, 0) << "a second of samples gives no time left";
  // The age that unlocks the time left is taken from the front sample, still about a second old.
  EngineTest::addSampleAt(*e, Steady::now() - 14s, 1);  // behind the others: not the oldest yet
  EXPECT_EQ(e->Views().jobs[1].EtaSec, 0);

  bvtest::ConfigSandbox sb2;
  auto later = NewEngine(nullptr, nullptr, testDeps(sb2.folder()));
  // 8,000,000 bytes over slightly more than 4 seconds is just under 2,000,000 a second, so
  // 10,000,000 bytes need a little over 5 seconds. Rounding up would give 6.
  EngineTest::addSampleAt(*later, Steady::now() - 4s, 8'000'000);
  add(*later, job("run", "running", {item("A", "wait", 10'000'000)}));
  vs = later->Views();
  EXPECT_NEAR(vs.jobs[0].Speed, 2'000'000, 1000);
  EXPECT_EQ(vs.jobs[0].EtaSec, 5) << "10 MB at a little under 2 MB/s, the fraction dropped";
  // Index 0 in the first engine is the paused job, which shows zeros although samples exist.
  vs = e->Views();
  EXPECT_EQ(vs.jobs[0].Speed, 0);
  EXPECT_EQ(vs.jobs[0].EtaSec, 0);
}

// The link carries 25 MB/s whenever uploads move. After a pause or an offline wait the speed is
// that of the link again, not diluted by the idle seconds, and no time left shows before three
// seconds of samples.
TEST(Speed, StartsAfreshAfterAPauseAndAnOfflineWait) {
  struct Case {
    const char* what;
    std::function<void(Engine&, Job&)> stop, go;
  };
  // The inner scope releases the engine's mutex before poke is called.
  auto setState = [](Engine& e, Job& j, JobState s) {
    {
      MutexLock lk(EngineTest::mu(e));
      j.State = s;
    }
    e.poke();
  };
  const Case cases[] = {
      {"paused", [&](Engine& e, Job& j) { setState(e, j, JobState::paused); },
       [](Engine& e, Job& j) { e.Resume(j.ID); }},
      {"offline", [](Engine& e, Job&) { EngineTest::setOffline(e, true); },
       [](Engine& e, Job&) { EngineTest::setOffline(e, false); }},
  };
  constexpr int64_t kLink = 25'000'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bvtest::ConfigSandbox sb;
    // Declared before the engine, so it is destroyed after it; the engine is given a pointer to
    // this clock.
    SetClock clock;
    auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder(), &clock));
    // Ten billion bytes at 25,000,000 a second take about 400 seconds, so a zero time left cannot
    // mean that the work has run out.
    auto j = job("run", "running", {item("A", "wait", 10'000'000'000)});
    add(*e, j);
    EngineTest::setClient(*e, NewAPI("token", "http://127.0.0.1:9"));
    e->poke();
    auto run = [&](int seconds) {
      for (int i = 0; i < seconds; ++i) {
        clock.advance(1s);
        e->addBytes(kLink);
      }
    };
    e->addBytes(kLink);
    EXPECT_EQ(e->Views().jobs[0].EtaSec, 0) << "no time left from one sample";
    run(5);
    auto before = e->Views().jobs[0];
    EXPECT_GT(before.EtaSec, 0);

    c.stop(*e, *j);
    e->addBytes(kLink / 2);  // the last chunk of an upload that was stopped
    // If these idle seconds or the half chunk stayed in the window, the rate after the restart
    // would differ from the earlier one.
    clock.advance(8s);
    c.go(*e, *j);
    e->addBytes(kLink);
    run(2);
    EXPECT_EQ(e->Views().jobs[0].EtaSec, 0) << "two seconds of samples";
    run(3);
    auto after = e->Views().jobs[0];
    // One chunk and then 2 + 3 one-second steps repeat the pattern of the first run, so the speeds
    // must be equal, not just close.
    EXPECT_DOUBLE_EQ(after.Speed, before.Speed);
    EXPECT_GT(after.EtaSec, 0);
  }
}

TEST(Views, FailuresSayWhetherAnotherAttemptCanMendThem) {
  bvtest::ConfigSandbox sb;
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder()));
  auto gone = item("A", "fail");
  gone->Err = "file not found (moved or deleted?)";
  gone->Lasting = true;
  auto refused = item("A", "fail");
  refused->Err = "the service did not answer";
  add(*e, job("j", "done", {gone, refused}));
  Json f = toJSON(e->Views().jobs.at(0))["failures"];
  // The J delimiter is needed because the text itself contains a parenthesis followed by a quote,
  // which would end a plain raw string. Comparing the dump also pins the key order.
  EXPECT_EQ(
      f.dump(),
      R"J([{"name":"f100.jpg","reason":"file not found (moved or deleted?)","lasting":true},)J"
      R"J({"name":"f100.jpg","reason":"the service did not answer","lasting":false}])J");
  e->Retry("j");
  EXPECT_FALSE(gone->Lasting) << "a retry starts the photo afresh";
}

TEST(Views, AFolderUploadedBeforeIsNamedOnTheReview) {
  bvtest::ConfigSandbox sb;
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder()));
  auto photo = [](std::string path) {
    auto p = std::make_shared<Photo>();
    p->Path = std::move(path);
    p->Size = 1;
    return p;
  };
  // Adds a finished job whose gallery is named after its id, so a case can tell which job was
  // matched.
  auto uploaded = [&](std::string id, std::string title, std::vector<std::string> paths) {
    std::vector<std::shared_ptr<Item>> items;
    for (auto& p : paths) items.push_back(std::make_shared<Item>(*photo(p)));
    auto j = job(id, "done", items);
    j->GalleryID = "gal-" + id;
    j->Title = std::move(title);
    add(*e, j);
  };
  uploaded("a", "Garden Wedding", {"/w/Garden/1.jpg", "/w/Garden/2.jpg"});
  uploaded("b", "Smith", {"/x/1.jpg", "/x/2.jpg", "/x/3.jpg"});
  struct Case {
    const char* what;
    std::string suggested;
    std::vector<std::string> paths;
    const char* gallery;  // nullptr: none
  };
  // The first case shares a folder and one path with job a though the titles differ. The second
  // matches b by title, ignoring case, and by its count of 3. The third has that title but 1 photo
  // against 3, so nothing matches.
  const Case cases[] = {
      {"same folder with new photos", "Garden", {"/w/Garden/2.jpg", "/w/Garden/9.jpg"}, "gal-a"},
      {"same title and count elsewhere", "smith", {"/y/1.jpg", "/y/2.jpg", "/y/3.jpg"}, "gal-b"},
      {"same title, other count", "Smith", {"/y/1.jpg"}, nullptr},
      {"another folder", "Jones", {"/z/1.jpg"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto scan = std::make_shared<Scan>();
    scan->Suggested = c.suggested;
    for (const auto& p : c.paths) scan->Items.push_back(photo(p));
    e->SetPending(scan);
    auto earlier = e->Views().pending->Earlier;
    if (!c.gallery) {
      EXPECT_FALSE(earlier);
      continue;
    }
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->GalleryID, c.gallery);
    EXPECT_EQ(earlier->Date.size(), 10u);
  }
}

TEST(Views, MinutesRoundHalfUpAndStopAtFinish) {
  bvtest::ConfigSandbox sb;
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder()));
  auto a = job("a", "running", {});
  // 89 seconds is 1.48 minutes and rounds to 1; 90.1 is just past the half and rounds to 2. The 89
  // leaves about a second for the test to run before its result would change.
  a->Created = wallNow() - 89s;
  auto b = job("b", "running", {});
  b->Created = wallNow() - 90s - 100ms;
  auto c = job("c", "done", {});
  c->Created = wallNow() - 10h;
  // The 29 seconds up to Finished count, not the ten hours since Created, and round to 0.
  c->Finished = c->Created + 29s;
  add(*e, a);
  add(*e, b);
  add(*e, c);
  auto vs = e->Views();
  // Job c has the oldest Created yet comes first, so the order follows insertion, not creation
  // time.
  EXPECT_EQ(vs.jobs[2].Minutes, 1);
  EXPECT_EQ(vs.jobs[1].Minutes, 2);
  EXPECT_EQ(vs.jobs[0].Minutes, 0);
}

}  // namespace bv
