/*
 * Checks the stored text of the job list, what the reader makes of odd or damaged text, and how an
 * engine loads, saves and flushes that list. The JobStore tests mostly go straight through
 * encodeJobs and readJobs; the engine tests run in a sandbox folder, reach the job list through
 * EngineTest under the engine's mutex, mark it dirty and then look at the files. Where timing
 * matters, a StepClock holds the saver in its wait: tick() returns once the saver is waiting
 * again, so the pass in between is over when the files are read. The clock is declared before the
 * engine, so it is still there while the engine is torn down.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "platform/appdir.h"
#include "engine/engine.h"
#include "engine/journal.h"
#include "engine/store.h"
#include "tests/engine/engine_access.h"
#include "tests/engine/step_clock.h"
#include "tests/support/config_sandbox.h"
#include "tests/support/env.h"

namespace bv {
using namespace std::chrono_literals;

namespace {

// A file that is missing reads as an empty string, so tests that care about absence ask exists()
// instead. Binary mode keeps bytes such as \r\n as they are.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, since opening a stream does not, and replaces what the file
// held.
void put(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The status is given as its stored word and goes through setStatusWord, so tests name it just as
// the file does.
std::shared_ptr<Item> item(std::string name, std::string status, std::string err = "") {
  auto it = std::make_shared<Item>();
  it->Path = "/p/" + name;
  it->Name = name;
  it->Section = "Ceremony";
  it->Size = 1234;
  it->Mime = "image/jpeg";
  it->Ext = "jpg";
  setStatusWord(*it, status);
  it->Err = std::move(err);
  return it;
}

// snapshotOf takes a shared job, so each one is copied into a shared pointer first. The copy is
// shallow: its Items still point at the caller's photos.
std::string encode(const std::vector<Job>& jobs) {
  std::vector<JobSnapshot> snaps;
  for (const auto& j : jobs) snaps.push_back(snapshotOf(std::make_shared<Job>(j)));
  return encodeJobs(snaps);
}

}  // namespace

// The first comparison is of the whole text, so member order, the one-space indent, the escapes
// for & and <, and which members are left out all count. tzset() makes the new TZ take effect
// before any time is formatted.
TEST(JobStore, ExactStoredForm) {
  bvtest::setEnv("TZ", "UTC0");
  tzset();
  Job j;
  j.ID = "j1";
  j.GalleryID = "g1";
  j.Title = "Smith & Jones <3";
  j.IsNew = true;
  j.Items = {item("a.jpg", "done"), item("b.jpg", "fail", "could not read this photo (x)")};
  j.Items[0]->sent = 999;  // never written
  // Put in out of order on purpose: the stored form lists "ceremony" before "zeta".
  j.SetIDs = {{"zeta", "s2"}, {"ceremony", "s1"}};
  j.State = JobState::running;
  // 1781964187 seconds is 14:03:07 UTC on 20 June 2026; the extra 250ms is stored as .25, without
  // a trailing zero.
  j.Created = WallTime(std::chrono::seconds(1781964187) + 250ms);
  std::string want = R"J([
 {
  "id": "j1",
  "gallery_id": "g1",
  "title": "Smith \u0026 Jones \u003c3",
  "slug": "",
  "is_new": true,
  "items": [
   {
    "path": "/p/a.jpg",
    "name": "a.jpg",
    "section": "Ceremony",
    "size": 1234,
    "mime": "image/jpeg",
    "ext": "jpg",
    "status": "done"
   },
   {
    "path": "/p/b.jpg",
    "name": "b.jpg",
    "section": "Ceremony",
    "size": 1234,
    "mime": "image/jpeg",
    "ext": "jpg",
    "status": "fail",
    "err": "could not read this photo (x)"
   }
  ],
  "order": null,
  "set_ids": {
   "ceremony": "s1",
   "zeta": "s2"
  },
  "skipped": null,
  "state": "running",
  "paused_by": "",
  "prepared": false,
  "created": "2026-06-20T14:03:07.25Z"
 }
])J";
  EXPECT_EQ(encode({j}), want);
  // Set but empty is not the same as unset: the text above has "order": null, while an empty
  // vector must come out as [].
  j.Order = std::vector<std::string>{};
  j.Skipped = std::vector<Skip>{{"x.txt", "not a photo"}};
  j.Finished = j.Created + 1h;
  j.Items[1]->Lasting = true;  // the file itself is at fault: kept across restarts
  std::string text = encode({j});
  // The newline straight after true, with no comma, shows that "lasting" is the last member of the
  // photo. The same trick below puts "finished" last in the job.
  EXPECT_NE(text.find("\"err\": \"could not read this photo (x)\",\n    \"lasting\": true\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"order\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"finished\": \"2026-06-20T15:03:07.25Z\"\n"), std::string::npos);
  EXPECT_EQ(encode({}), "[]");

  // Reading the text and encoding it again must give the same bytes, so a load followed by a save
  // loses none of the members set here.
  std::vector<std::shared_ptr<Job>> back;
  ASSERT_EQ(readJobs(text, back), ReadResult::ok);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(encode({*back[0]}), text);
  EXPECT_TRUE(back[0]->Items[1]->Lasting);
}

TEST(JobStore, ReaderAcceptsNullsAndKeepsWhatItCan) {
  // Members of the wrong type fall back to their defaults and the rest of the job stays: title 5
  // reads as "", size "big" as 0. The entries 7 and null give no job, so two of the four remain
  // and the result is partial.
  std::string text = R"([{"id":"a","items":null,"order":null,"set_ids":null,"skipped":null},
                         {"id":"b","title":5,"state":"paused","items":[{"name":"x","size":"big"}]},
                         7, null])";
  std::vector<std::shared_ptr<Job>> jobs;
  EXPECT_EQ(readJobs(text, jobs), ReadResult::partial);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(jobs[0]->Items.empty());
  EXPECT_TRUE(jobs[0]->SetIDs.empty());
  EXPECT_EQ(jobs[1]->State, JobState::paused);
  EXPECT_EQ(jobs[1]->Title, "");
  ASSERT_EQ(jobs[1]->Items.size(), 1u);
  EXPECT_EQ(jobs[1]->Items[0]->Name, "x");
  EXPECT_EQ(jobs[1]->Items[0]->Size, 0);
}

// The reader takes one job and one photo at a time; odd shapes read as a whole tree would read.
TEST(JobStore, ReaderTakesOddShapesAsTheyCome) {
  // The list starts with a job "old", so "old:" means the reader left the caller's list alone, and
  // "" means it was replaced by an empty one. In "a:x,,," the null, the 5 and the inner list each
  // still take a place as a nameless photo, so later indexes do not shift. A job inside a nested
  // list is skipped, and names under "skipped" or inside a photo's own members are not taken for
  // photos.
  struct Case {
    const char* text;
    ReadResult want;
    const char* jobs;  // id:photo,photo;id:...
  } cases[] = {
      {"[]", ReadResult::ok, ""},
      {"null", ReadResult::ok, ""},
      {R"({"items":[{"name":"x"}]})", ReadResult::partial, "old:"},  // not a list: untouched
      {R"([{"id":"a","items":[{"name":"x"})", ReadResult::damaged, "old:"},
      {R"([{"id":"a","items":[{"name":"x"},null,5,[{"name":"y"}]]}])", ReadResult::partial,
       "a:x,,,"},
      {R"([[{"id":"n","items":[{"name":"x"}]}],{"id":"b","items":[{"name":"y"}]}])",
       ReadResult::partial, "b:y"},
      {R"([{"id":"a","skipped":[{"name":"s"}],"items":[{"name":"x","o":{"items":[{"name":"z"}]}}]},
          {"id":"b","order":["S"]}])",
       ReadResult::ok, "a:x;b:"},
      {R"([{"id":"a","items":"no"},{"id":"b","items":[{"name":"y"}]}])", ReadResult::partial,
       "a:;b:y"},
      // Of two "items", the later counts.
      {R"([{"id":"a","items":[{"name":"x"}],"items":[{"name":"y"},{"name":"z"}]}])", ReadResult::ok,
       "a:y,z"},
      {R"([{"id":"a","items":[{"name":"x"}],"items":null}])", ReadResult::ok, "a:"},
  };
  for (const auto& c : cases) {
    auto old = std::make_shared<Job>();
    old->ID = "old";
    std::vector<std::shared_ptr<Job>> jobs{old};
    EXPECT_EQ(readJobs(c.text, jobs), c.want) << c.text;
    std::string got;
    // Writes the result in the form of Case::jobs: a job "a" with photo "x" and a job "b" with
    // none give "a:x;b:".
    for (const auto& j : jobs) {
      got += (got.empty() ? "" : ";") + j->ID + ":";
      for (size_t i = 0; i < j->Items.size(); ++i) got += (i ? "," : "") + j->Items[i]->Name;
    }
    EXPECT_EQ(got, c.jobs) << c.text;
  }
}

// Words this version does not know, or none at all, are neither run nor lost.
TEST(JobStore, UnknownWordsAreKeptAsStored) {
  // Photo "y" has no status at all. It reads as other too, and is written back with an empty word,
  // not with a default such as "wait" that would let it run.
  std::string stored = R"([{"id":"a","state":"archived","paused_by":"later",
                          "items":[{"name":"x","status":"queued"},{"name":"y"}]},
                         {"id":"b","state":"done","items":[{"name":"z","status":"wait"}]}])";
  std::vector<std::shared_ptr<Job>> jobs;
  ASSERT_EQ(readJobs(stored, jobs), ReadResult::ok);
  ASSERT_EQ(jobs.size(), 2u);
  const Job& a = *jobs[0];
  EXPECT_EQ(a.State, JobState::other);
  EXPECT_EQ(a.PausedBy, PauseReason::other);
  EXPECT_EQ(a.Items[0]->Status, ItemStatus::other);
  EXPECT_EQ(a.Items[1]->Status, ItemStatus::other);
  // The kept word is filled only for a state that is not known; "done" leaves it empty.
  EXPECT_EQ(jobs[1]->OtherState, "");
  std::string text = encode({a, *jobs[1]});
  for (const char* kept : {R"("state": "archived")", R"("paused_by": "later")",
                           R"("status": "queued")", R"("status": "")", R"("status": "wait")"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  // A word set later replaces the kept one.
  Job b = a;
  setStateWord(b, "paused");
  // Set directly, without a setter: the kept "later" must give way as soon as the enum is no
  // longer other. The last check shows that changing the copy left a's own word in place.
  b.PausedBy = PauseReason::user;
  EXPECT_EQ(stateWord(b), "paused");
  EXPECT_EQ(pausedByWord(b), "user");
  EXPECT_EQ(stateWord(a), "archived");
}

TEST(JobStore, NotValidUTF8NamesNeverFailASave) {
  bvtest::ConfigSandbox sb;
  StepClock clock;
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder(), &clock));
  {
    auto j = std::make_shared<Job>();
    j->ID = "j";
    j->State = JobState::done;
    // A lone \xe9 is not valid UTF-8, nor is \xff\xfe, which stands below both as a value and as a
    // map key. Each has to be encodable, or one bad name would stop the whole list from being
    // saved.
    j->Items = {item("caf\xe9.jpg", "done")};
    j->Items[0]->Section = "\xff\xfe";
    j->SetIDs["\xff\xfe"] = "s";
    MutexLock lk(EngineTest::mu(*e));
    EngineTest::jobs(*e).push_back(j);
  }
  // The job was put into the list behind the engine's back, so the saver has to be told that there
  // is something to write.
  EngineTest::markDirty(*e);
  clock.tick();
  e.reset();
  auto v = parseJSON(slurp(sb.file("jobs.json")));
  ASSERT_TRUE(v);
  // The bad byte comes back as U+FFFD, which is EF BF BD in UTF-8; the rest of the name is
  // unchanged.
  EXPECT_EQ((*v)[0]["items"][0]["name"], "caf\xEF\xBF\xBD.jpg");
}

TEST(Engine, StartsFromWhatCouldBeRead) {
  bvtest::ConfigSandbox sb;
  // The deep text is 1,048,576 open brackets, which a reader that recursed without a bound could
  // not survive. The last case still yields its job, yet its file is kept as well, because one
  // member could not be read.
  struct Case {
    const char* name;
    std::string text;
    size_t jobs;
  } cases[] = {
      {"missing", "", 0},
      {"truncated", R"([{"id":"a","state":"running","items":[{"na)", 0},
      {"not json", "\x89PNG\r\n\x1a\n", 0},
      {"object", R"({"id":"a"})", 0},
      {"deep", std::string(1 << 20, '['), 0},
      {"huge", "[" + std::string(8 << 20, ' ') + "1]", 0},
      {"wrong member type", R"([{"id":"a","state":"running","prepared":"yes"}])", 1},
  };
  for (const auto& c : cases) {
    // All cases share one folder, so a .bad file from the case before would otherwise pass for
    // this one's.
    std::filesystem::remove(sb.file("jobs.json"));
    std::filesystem::remove(sb.file("jobs.json.bad"));
    // The first letter of the name decides: only "missing" begins with m, so another case named
    // with an m would get no file and be expected to leave no .bad.
    if (*c.name != 'm') put(sb.file("jobs.json"), c.text);
    auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder()));
    EXPECT_EQ(e->Views().jobs.size(), c.jobs) << c.name;
    // A file that could not be read in full is kept for a person to recover.
    bool damaged = *c.name != 'm';
    EXPECT_EQ(std::filesystem::exists(sb.file("jobs.json.bad")), damaged) << c.name;
    if (damaged) {
      EXPECT_EQ(slurp(sb.file("jobs.json.bad")), c.text) << c.name;
    }
  }
}

TEST(Engine, RestartFixUpsAndNoWriteWithoutChange) {
  bvtest::ConfigSandbox sb;
  put(sb.file("jobs.json"), R"([
    {"id":"r","state":"running","paused_by":"","set_ids":null,"items":[{"name":"a","status":"busy"}]},
    {"id":"s","state":"paused","paused_by":"signedout"},
    {"id":"q","state":"paused","paused_by":"quota"},
    {"id":"u","state":"paused","paused_by":"user"},
    {"id":"e","state":"paused","paused_by":"error"},
    {"id":"d","state":"done"},
    {"id":"c","state":"cancelled"}])");
  std::string before = slurp(sb.file("jobs.json"));
  StepClock clock;
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder(), &clock));
  std::map<std::string, std::string> got;
  for (const auto& v : e->Views().jobs) got[v.ID] = v.State + "/" + v.PausedBy;
  // Only the job paused by "signedout" goes back to running at a start, with its reason cleared.
  // Pauses for quota, user and error stay, as do finished and cancelled jobs.
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"r", "running/"},
                                                     {"s", "running/"},
                                                     {"q", "paused/quota"},
                                                     {"u", "paused/user"},
                                                     {"e", "paused/error"},
                                                     {"d", "done/"},
                                                     {"c", "cancelled/"}}));
  {
    MutexLock lk(EngineTest::mu(*e));
    EXPECT_EQ(EngineTest::jobs(*e)[0]->Items[0]->Status,
              ItemStatus::busy);  // untouched until a pass ends
  }
  for (int i = 0; i < 3; ++i) clock.tick();        // three saver ticks done
  // The file above is not laid out as encodeJobs would write it, so even a save of unchanged jobs
  // would show up here as different text.
  EXPECT_EQ(slurp(sb.file("jobs.json")), before);  // nothing changed, nothing written
}

// Changes between two ticks make one write at the next tick; no change, no write.
TEST(Engine, SaverWritesOncePerTickAndIsTheOnlyWriter) {
  bvtest::ConfigSandbox sb;
  StepClock clock;
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder(), &clock));
  clock.waitEntered(1);
  for (int i = 0; i < 5; ++i) EngineTest::markDirty(*e);
  EXPECT_FALSE(std::filesystem::exists(sb.file("jobs.json")));  // not before the tick
  clock.tick();
  EXPECT_EQ(slurp(sb.file("jobs.json")), "[]");
  // With the file gone, a second write would bring it back; a rewrite of the same "[]" could not
  // be told from no write.
  std::filesystem::remove(sb.file("jobs.json"));
  clock.tick();
  EXPECT_FALSE(std::filesystem::exists(sb.file("jobs.json")));  // the five changes made one write
}

// A save that fails keeps the list dirty and shows a notice; the next tick tries again, and a
// save that works takes the notice away.
TEST(Engine, FailedSaveIsTriedAgainAndShown) {
  bvtest::ConfigSandbox sb;
  // A plain file stands where the app folder's parent should be, so the folder cannot be made and
  // the save fails until the file is removed.
  put(sb.root() + "/blocked", "a file where the folder should be");
  StepClock clock;
  std::atomic<int> changes{0};
  auto e = NewEngine([&] { ++changes; }, nullptr,
                     testDeps(AppFolder(sb.root() + "/blocked/app"), &clock));
  clock.waitEntered(1);
  EngineTest::markDirty(*e);
  clock.tick();
  EXPECT_EQ(e->Views().notice, kSaveFailedNotice);
  EXPECT_EQ(changes, 1);
  // Flush reports the same failure to its caller. It adds no call to the change callback, as the
  // notice is already up: the count goes from 1 to 2 only when the notice is taken away.
  EXPECT_TRUE(e->Flush());
  std::filesystem::remove(sb.root() + "/blocked");
  // Nothing is marked dirty again before this tick, so the write that follows comes from the
  // change the failed save left pending.
  clock.tick();
  EXPECT_EQ(slurp(sb.root() + "/blocked/app/jobs.json"), "[]");
  EXPECT_EQ(e->Views().notice, "");
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(e->Flush());
}

// Flush and the saver never land an older snapshot after a newer one.
TEST(Engine, SavesLandNewestLast) {
  bvtest::ConfigSandbox sb;
  FastClock fast(1000);  // the saver ticks every millisecond
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder(), &fast));
  auto j = std::make_shared<Job>();
  j->ID = "j";
  j->State = JobState::done;
  j->Items.push_back(std::make_shared<Item>());
  {
    MutexLock lk(EngineTest::mu(*e));
    EngineTest::jobs(*e).push_back(j);
  }
  std::atomic<bool> stop{false};
  // A third source of saves, beside the saver and the Flush calls in the loop below, so that
  // snapshots taken at different moments compete for the files.
  std::thread flusher([&] {
    while (!stop) EXPECT_FALSE(e->Flush());
  });
  for (int i = 0; i < 300; ++i) {
    {
      MutexLock lk(EngineTest::mu(*e));
      // The number serves as the snapshot's age: a file that holds a smaller one than i was
      // overwritten by an older snapshot. It is set under the mutex because the other threads read
      // the item while saving.
      j->Items[0]->Err = std::to_string(i);
    }
    EngineTest::markDirty(*e);
    ASSERT_FALSE(e->Flush());
    // Once Flush returns, the files hold this change or a newer one.
    std::vector<std::shared_ptr<Job>> stored;
    // Read through a journal of its own, since the newest change may be in the journal and not yet
    // in jobs.json.
    ASSERT_EQ(JobJournal(sb.folder()).load(stored), ReadResult::ok);
    ASSERT_EQ(stored.at(0)->Items.at(0)->Err, std::to_string(i));
  }
  stop = true;
  flusher.join();
}

TEST(Engine, PokesOnEveryPendingChangeAndDropsInLoops) {
  // Each round builds and destroys an engine, so start and teardown are repeated right beside the
  // changes. Setting the same scan twice still counts as two changes, which makes three with the
  // clear.
  for (int round = 0; round < 20; ++round) {
    bvtest::ConfigSandbox sb;
    std::atomic<int> changes{0};
    auto e = NewEngine([&] { ++changes; }, nullptr, testDeps(sb.folder()));
    auto scan = std::make_shared<Scan>();
    e->SetPending(scan);
    e->SetPending(scan);
    e->ClearPending();
    EXPECT_EQ(changes, 3);
    EXPECT_FALSE(e->Views().pending);
  }
}

TEST(NewID, VersionFourUUIDText) {
  // The third group must start with 4, the version, and the fourth with 8, 9, a or b, whose top
  // two bits are the variant 10. Upper case does not match.
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = newID();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A set drops duplicates, so a full 1000 means that no two identifiers were equal.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace bv
