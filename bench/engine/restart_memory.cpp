// The engine's resident memory with one job of N photos: built while the program runs, or read
// back at start from the folder a built one was saved to.
//   restart_memory live N [SAVES] FOLDER
//                                  builds the job, saves it into FOLDER, then SAVES more saves
//                                  of 200 photos changed each (into the journal), prints VmRSS (kB)
//   restart_memory load FOLDER     starts an engine on FOLDER, prints VmRSS (kB)
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "engine/store.h"
#include "engine/journal.h"

using namespace bv;

namespace {

long rssKB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long v = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> v;
      return v;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// One job of n photos in 200-photo sections, a third of them done, as an engine holds it.
std::shared_ptr<Job> jobOf(int n) {
  auto j = std::make_shared<Job>();
  j->ID = newID();
  j->GalleryID = newID();
  j->Title = "Wedding";
  j->State = JobState::running;
  j->Created = wallNow();
  for (int i = 0; i < n; ++i) {
    std::string name = "IMG_" + std::to_string(i) + ".jpg";
    std::string section = "Part " + std::to_string(i / 200);
    Photo p{"/home/studio/Pictures/Wedding/" + section + "/" + name,
            name,
            section,
            9000000 + i,
            "image/jpeg",
            "jpg"};
    auto it = std::make_shared<Item>(p);
    if (i % 3 == 0) it->Status = ItemStatus::done;
    j->Items.push_back(std::move(it));
  }
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  EngineDeps deps;
  deps.userBusy = nullptr;
  deps.folder = AppFolder(argv[argc - 1]);
  if (mode == "live" && (argc == 4 || argc == 5)) {
    auto job = jobOf(std::stoi(argv[2]));
    int saves = argc == 5 ? std::stoi(argv[3]) : 0;
    JobJournal journal(deps.folder);
    for (int k = 0; k <= saves; ++k) {
      for (int i = 0; k > 0 && i < 200; ++i) {
        Item& it = *job->Items[(k * 200 + i) % job->Items.size()];
        it.Status = it.Status == ItemStatus::busy ? ItemStatus::done : ItemStatus::busy;
      }
      if (Error err = journal.save({snapshotOf(job)})) {
        std::fprintf(stderr, "%s\n", err.text().c_str());
        return 1;
      }
    }
    std::printf("%ld\n", rssKB());
    return 0;
  }
  if (mode == "load" && argc == 3) {
    auto e = NewEngine(nullptr, nullptr, deps);
    std::printf("%ld %zu\n", rssKB(), e->Views().jobs.size());
    return 0;
  }
  std::fprintf(stderr, "usage: restart_memory live N [SAVES] FOLDER | load FOLDER\n");
  return 2;
}
