// jobs.json and its journal: what a save writes, what a start reads back, and what a kill at
// any moment leaves.
#include "engine/journal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "tests/support/temp_dir.h"

namespace bv {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spill(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::shared_ptr<Job> makeJob(const std::string& id, int photos) {
  auto j = std::make_shared<Job>();
  j->ID = id;
  j->GalleryID = "g-" + id;
  j->Title = "Smith & <Jones>";
  j->State = JobState::running;
  for (int i = 0; i < photos; ++i) {
    Photo p{"/p/" + id + "/IMG_" + std::to_string(i) + ".jpg",
            "IMG_" + std::to_string(i) + ".jpg",
            "S",
            1000 + i,
            "image/jpeg",
            "jpg"};
    j->Items.push_back(std::make_shared<Item>(p));
  }
  return j;
}

Job* byID(std::vector<std::shared_ptr<Job>>& jobs, const std::string& id) {
  for (auto& j : jobs)
    if (j->ID == id) return j.get();
  return nullptr;
}

// The life of a list: photos go busy and done (one fails), a job is prepared, a second job
// comes, the first finishes and is dismissed. Step k changes jobs by identifier and index, so
// it applies to a list read back from the files as well.
constexpr int kSteps = 40;
void step(std::vector<std::shared_ptr<Job>>& jobs, int k) {
  if (k == 0) return jobs.push_back(makeJob("a", 8));
  if (k == 12) return jobs.push_back(makeJob("b", 5));
  if (k == 34) return (void)std::erase_if(jobs, [](auto& j) { return j->ID == "a"; });
  Job* a = byID(jobs, "a");
  Job* b = byID(jobs, "b");
  if (k == 1) {
    a->Prepared = true;
    a->SetIDs["s"] = "set-1";
    return;
  }
  if (k >= 2 && k < 18) {
    Item& it = *a->Items[(k - 2) / 2];
    it.Status = k % 2 ? ItemStatus::done : ItemStatus::busy;
    if (k == 7) it.Status = ItemStatus::fail, it.Err = "not a real JPG photo", it.Lasting = true;
    return;
  }
  if (k == 18) {
    a->State = JobState::done;
    a->Finished = WallTime(std::chrono::seconds(1'780'000'000));
    return;
  }
  if (k < 34) {
    Item& it = *b->Items[(k - 19) / 3];
    it.Status = k % 3 == 0 ? ItemStatus::busy : k % 3 == 1 ? ItemStatus::wait : ItemStatus::done;
    it.Size += 1;
    return;
  }
  b->State = k % 2 ? JobState::paused : JobState::running;
  b->PausedBy = k % 2 ? PauseReason::user : PauseReason::none;
}

std::vector<JobSnapshot> snap(const std::vector<std::shared_ptr<Job>>& jobs) {
  std::vector<JobSnapshot> s;
  for (auto& j : jobs) s.push_back(snapshotOf(j));
  return s;
}

std::string text(const std::vector<std::shared_ptr<Job>>& jobs) { return encodeJobs(snap(jobs)); }

std::string loaded(const AppFolder& f) {
  std::vector<std::shared_ptr<Job>> jobs;
  EXPECT_EQ(JobJournal(f).load(jobs), ReadResult::ok);
  return text(jobs);
}

TEST(Journal, SavesAppendWhatChangedAndAStartReplaysThem) {
  bvtest::TempDir dir;
  AppFolder f(dir.str());
  JobJournal journal(f);
  std::vector<std::shared_ptr<Job>> jobs;
  for (int k = 0; k <= 2; ++k) step(jobs, k);
  ASSERT_FALSE(journal.save(snap(jobs)));
  std::string list = slurp(dir.path() / "jobs.json");
  EXPECT_EQ(list, text(jobs)) << "the list in its usual form";

  for (int k = 3; k <= 11; ++k) {
    step(jobs, k);
    std::string before = slurp(dir.path() / "jobs.journal");
    ASSERT_FALSE(journal.save(snap(jobs)));
    std::string added = slurp(dir.path() / "jobs.journal").substr(before.size());
    EXPECT_LT(added.size(), 200u) << added;
    EXPECT_EQ(added.find("IMG_"), std::string::npos) << "items by index only: " << added;
    EXPECT_EQ(loaded(f), text(jobs)) << "after step " << k;
  }
  EXPECT_EQ(slurp(dir.path() / "jobs.json"), list) << "not rewritten";
  ASSERT_FALSE(journal.save(snap(jobs)));  // nothing changed: nothing written
  EXPECT_EQ(loaded(f), text(jobs));

  // A job that comes writes the list whole.
  step(jobs, 12);
  ASSERT_FALSE(journal.save(snap(jobs)));
  EXPECT_EQ(slurp(dir.path() / "jobs.json"), text(jobs));

  // A clean end writes it whole when the journal holds changes: jobs.json alone is current.
  step(jobs, 13);
  ASSERT_FALSE(journal.save(snap(jobs)));
  EXPECT_NE(slurp(dir.path() / "jobs.json"), text(jobs));
  ASSERT_FALSE(journal.compact());
  EXPECT_EQ(slurp(dir.path() / "jobs.json"), text(jobs));
  EXPECT_EQ(loaded(f), text(jobs));
  std::filesystem::remove(dir.path() / "jobs.json");
  ASSERT_FALSE(journal.compact());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "jobs.json")) << "nothing new: no write";
}

TEST(Journal, ATornLastLineIsLeftOut) {
  bvtest::TempDir dir;
  AppFolder f(dir.str());
  JobJournal journal(f);
  std::vector<std::shared_ptr<Job>> jobs;
  for (int k = 0; k <= 5; ++k) {
    step(jobs, k);
    ASSERT_FALSE(journal.save(snap(jobs)));
  }
  std::string whole = text(jobs);
  std::string journalText = slurp(dir.path() / "jobs.journal");
  step(jobs, 6);
  ASSERT_FALSE(journal.save(snap(jobs)));
  std::string line = slurp(dir.path() / "jobs.journal").substr(journalText.size());
  for (size_t cut : {size_t(1), line.size() / 2, line.size() - 1}) {
    spill(dir.path() / "jobs.journal", journalText + line.substr(0, cut));
    EXPECT_EQ(loaded(f), whole) << "cut at " << cut;
  }
  spill(dir.path() / "jobs.journal", journalText + std::string(4096, '\0'));
  EXPECT_EQ(loaded(f), whole) << "zeros after a crash";

  // The next start saves on from there.
  JobJournal again(f);
  std::vector<std::shared_ptr<Job>> back;
  ASSERT_EQ(again.load(back), ReadResult::ok);
  step(back, 6);
  step(back, 7);
  ASSERT_FALSE(again.save(snap(back)));
  step(jobs, 7);
  EXPECT_EQ(loaded(f), text(jobs));
}

TEST(Journal, TheListIsRewrittenOnceTheJournalPassesItsBound) {
  bvtest::TempDir dir;
  AppFolder f(dir.str());
  JobJournal journal(f, 600);
  std::vector<std::shared_ptr<Job>> jobs;
  step(jobs, 0);
  int rewrites = 0;
  std::string list;
  for (int k = 0; k < 60; ++k) {
    Item& it = *jobs[0]->Items[k % 8];
    it.Status = it.Status == ItemStatus::busy ? ItemStatus::wait : ItemStatus::busy;
    ASSERT_FALSE(journal.save(snap(jobs)));
    std::string now = slurp(dir.path() / "jobs.json");
    if (now != list) ++rewrites, list = now;
    EXPECT_LE(slurp(dir.path() / "jobs.journal").size(), std::max<size_t>(600, list.size()));
    EXPECT_EQ(loaded(f), text(jobs)) << "after save " << k;
  }
  EXPECT_GE(rewrites, 3);
  EXPECT_LE(rewrites, 10);
}

// What the folder holds at one moment.
struct Image {
  std::string list, journal;
  int saved;  // saves that had returned
};

TEST(Journal, AKillAtEveryWriteLeavesAListThatGoesOnAsACleanRun) {
  // The clean run, with the files taken after every write and, for every journal line, with
  // that line torn.
  bvtest::TempDir clean;
  std::vector<Image> images;
  std::vector<std::string> states;  // after each step
  int saved = 0;
  auto take = [&] {
    images.push_back(
        {slurp(clean.path() / "jobs.json"), slurp(clean.path() / "jobs.journal"), saved});
    const Image& prev = images.size() > 1 ? images[images.size() - 2] : images.back();
    const std::string& now = images.back().journal;
    if (now.size() > prev.journal.size() && now.compare(0, prev.journal.size(), prev.journal) == 0)
      images.push_back({images.back().list, now.substr(0, now.size() - 3), saved});
  };
  {
    JobJournal journal(AppFolder(clean.str()), 700, take);
    std::vector<std::shared_ptr<Job>> jobs;
    for (int k = 0; k < kSteps; ++k) {
      step(jobs, k);
      states.push_back(text(jobs));
      ASSERT_FALSE(journal.save(snap(jobs)));
      saved = k + 1;
    }
  }
  ASSERT_GT(images.size(), size_t(kSteps));

  for (size_t n = 0; n < images.size(); ++n) {
    const Image& img = images[n];
    bvtest::TempDir dir;
    spill(dir.path() / "jobs.json", img.list);
    spill(dir.path() / "jobs.journal", img.journal);
    AppFolder f(dir.str());
    JobJournal journal(f, 700);
    std::vector<std::shared_ptr<Job>> jobs;
    ASSERT_EQ(journal.load(jobs), ReadResult::ok) << "image " << n;
    // Every save that returned is there, and the one under way is there whole or not at all.
    std::string got = text(jobs);
    int at = img.saved;  // steps whose save returned
    bool whole = got == states[at];
    ASSERT_TRUE((at > 0 && got == states[at - 1]) || whole) << "image " << n;
    if (at > 0 && !whole) --at;
    for (int k = at + 1; k < kSteps; ++k) {
      step(jobs, k);
      ASSERT_FALSE(journal.save(snap(jobs)));
    }
    ASSERT_EQ(loaded(f), states.back()) << "image " << n;
  }
}

}  // namespace
}  // namespace bv
