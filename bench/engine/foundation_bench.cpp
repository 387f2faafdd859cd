// Folder scan, views and the saver's work on realistic sizes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/appdir.h"
#include "engine/engine.h"
#include "engine/journal.h"
#include "engine/store.h"
#include "base/lower.h"
#include "photos/scan.h"
#include "platform/dirlist.h"

namespace fs = std::filesystem;
using namespace bv;

namespace {

// 10,000 photos in 50 folders, made once.
const std::string& photoTree() {
  static std::string root = [] {
    std::string r = (fs::temp_directory_path() / "bv-bench-tree").string();
    if (!fs::exists(r + "/Wedding/Part 49/IMG_0199.jpg")) {
      for (int d = 0; d < 50; ++d) {
        fs::path dir = fs::path(r) / "Wedding" / ("Part " + std::to_string(d));
        fs::create_directories(dir);
        for (int i = 0; i < 200; ++i) {
          char name[32];
          std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
          std::ofstream(dir / name) << "x";
        }
      }
    }
    return r;
  }();
  return root;
}

std::vector<Job> bigJobList() {
  Scan s = ScanPaths({photoTree() + "/Wedding"});
  Job j;
  j.ID = newID();
  j.GalleryID = "g";
  j.Title = "Wedding";
  for (const auto& p : s.Items) j.Items.push_back(std::make_shared<Item>(*p));
  j.Order = s.Order;
  j.State = JobState::running;
  j.Created = wallNow();
  for (size_t i = 0; i < j.Items.size(); ++i) {
    auto& it = j.Items[i];
    if (i % 50 == 0) {
      it->Status = ItemStatus::fail;
      it->Err = "could not read this photo (bad Huffman code)";
    } else if (i % 3 == 0) {
      it->Status = ItemStatus::done;
    }
    j.SetIDs[lower(it->Section)] = "set-" + it->Section;
  }
  return {j};
}

std::vector<std::shared_ptr<Job>> bigJobs() {
  std::vector<std::shared_ptr<Job>> out;
  for (auto& j : bigJobList()) out.push_back(std::make_shared<Job>(std::move(j)));
  return out;
}

void BM_ScanPaths(benchmark::State& st) {
  std::vector<std::string> paths = {photoTree() + "/Wedding"};
  ScanPaths(paths);  // warm cache
  for (auto _ : st) benchmark::DoNotOptimize(ScanPaths(paths));
}
BENCHMARK(BM_ScanPaths)->Unit(benchmark::kMillisecond);

// The floor: the same folders listed with their metadata, nothing else.
size_t walkOnly(const std::string& dir) {
  std::vector<DirEntry> entries;
  listDir(dir, entries);
  size_t n = entries.size();
  for (const auto& e : entries)
    if (e.kind == DirEntry::Folder) n += walkOnly(dir + "/" + e.name);
  return n;
}

void BM_ListingFloor(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(walkOnly(photoTree() + "/Wedding"));
}
BENCHMARK(BM_ListingFloor)->Unit(benchmark::kMillisecond);

AppFolder benchFolder() {
  return AppFolder((fs::temp_directory_path() / "bv-bench-config").string());
}

void BM_Views(benchmark::State& st) {
  std::vector<JobSnapshot> snap;
  for (const auto& j : bigJobs()) snap.push_back(snapshotOf(j));
  if (Error err = benchFolder().writeJSONText("jobs.json", encodeJobs(snap)))
    st.SkipWithError(err.text().c_str());
  auto e = NewEngine(nullptr, nullptr, EngineDeps{&realClock(), nullptr, benchFolder()});
  for (auto _ : st) benchmark::DoNotOptimize(e->Views());
}
BENCHMARK(BM_Views)->Unit(benchmark::kMicrosecond);

// The part of a save done under the engine's mutex.
void BM_SaverSnapshot(benchmark::State& st) {
  auto jobs = bigJobs();
  for (auto _ : st) {
    std::vector<JobSnapshot> snap;
    for (const auto& j : jobs) snap.push_back(snapshotOf(j));
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_SaverSnapshot)->Unit(benchmark::kMillisecond);

void BM_SaverEncode(benchmark::State& st) {
  auto jobs = bigJobs();
  std::vector<JobSnapshot> snap;
  for (const auto& j : jobs) snap.push_back(snapshotOf(j));
  for (auto _ : st) benchmark::DoNotOptimize(encodeJobs(snap));
}
BENCHMARK(BM_SaverEncode)->Unit(benchmark::kMillisecond);

// Snapshot, encoding and the replacing write of jobs.json.
void BM_SaverWhole(benchmark::State& st) {
  AppFolder folder = benchFolder();
  auto jobs = bigJobs();
  for (auto _ : st) {
    std::vector<JobSnapshot> snap;
    for (const auto& j : jobs) snap.push_back(snapshotOf(j));
    if (Error err = folder.writeJSONText("jobs.json", encodeJobs(snap)))
      st.SkipWithError(err.text().c_str());
  }
}
BENCHMARK(BM_SaverWhole)->Unit(benchmark::kMillisecond);

// One job of n photos, as paths of a photo tree would give.
std::shared_ptr<Job> jobOf(int n) {
  auto j = std::make_shared<Job>();
  j->ID = newID();
  j->GalleryID = "g";
  j->Title = "Wedding";
  j->State = JobState::running;
  j->Created = wallNow();
  for (int i = 0; i < n; ++i) {
    std::string name = "IMG_" + std::to_string(i) + ".jpg";
    Photo p{"/home/studio/Pictures/Wedding/Part " + std::to_string(i / 200) + "/" + name,
            name,
            "Part " + std::to_string(i / 200),
            9000000 + i,
            "image/jpeg",
            "jpg"};
    j->Items.push_back(std::make_shared<Item>(p));
  }
  return j;
}

// Bytes handed to write() by this process so far (Linux).
int64_t bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t v = 0;
  while (io >> key >> v)
    if (key == "wchar:") return v;
  return 0;
}

// A minute of an upload of range(0) photos at ten photos a second: 60 saves, each after ten
// photos went busy and ten went done; range(1) 0 writes the whole list every time, 1 keeps the
// journal. CPU time and bytes written are per minute.
void BM_SaveMinute(benchmark::State& st) {
  AppFolder folder = benchFolder();
  (void)folder.removeFile("jobs.json");
  (void)folder.removeFile("jobs.journal");
  std::vector<std::shared_ptr<Job>> jobs{jobOf(int(st.range(0)))};
  auto& items = jobs[0]->Items;
  JobJournal journal(folder);
  // The list as the job's start left it: from then on only the minute's changes are written.
  if (Error err = journal.save({snapshotOf(jobs[0])})) st.SkipWithError(err.text().c_str());
  size_t next = 0;
  int64_t bytes = 0;
  for (auto _ : st) {
    int64_t before = bytesWritten();
    for (int sec = 0; sec < 60; ++sec) {
      for (int k = 0; k < 10; ++k) {
        items[next % items.size()]->Status = ItemStatus::done;
        items[(next + 10) % items.size()]->Status = ItemStatus::busy;
        ++next;
      }
      std::vector<JobSnapshot> snap{snapshotOf(jobs[0])};
      Error err = st.range(1) ? journal.save(std::move(snap))
                              : folder.writeJSONText("jobs.json", encodeJobs(snap));
      if (err) st.SkipWithError(err.text().c_str());
    }
    bytes += bytesWritten() - before;
  }
  st.counters["bytes_per_min"] = benchmark::Counter(double(bytes) / double(st.iterations()));
}
BENCHMARK(BM_SaveMinute)
    ->ArgsProduct({{1000, 10000, 50000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
