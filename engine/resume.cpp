// Finding a job again: after the program that started it stopped, and when the same folder
// comes back.
#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "base/lower.h"
#include "engine/internal.h"
#include "platform/localtime.h"

namespace bv {

// Finds a running or paused job for the same gallery with exactly the scanned paths; empty when
// there is none. An empty galleryID means a gallery still to be made, known only by its exact
// title.
std::string Engine::Impl::UnfinishedJob(const Scan& scan, const std::string& galleryID,
                                        const std::string& title) {
  std::unordered_set<std::string> paths;
  for (const auto& it : scan.Items) paths.insert(it->Path);
  MutexLock lk(mu);
  for (const auto& j : jobs) {
    if (j->State != JobState::running && j->State != JobState::paused) continue;
    bool gallery = galleryID.empty() ? j->IsNew && j->Title == title : j->GalleryID == galleryID;
    // Equal counts plus every job path found in the scan mean equal sets. A job of a and b does
    // not match a scan of a, b and c, as 2 is not 3.
    if (!gallery || j->Items.size() != paths.size()) continue;
    bool same = std::all_of(j->Items.begin(), j->Items.end(), [&](const std::shared_ptr<Item>& it) {
      return paths.count(it->Path) > 0;
    });
    if (same) return j->ID;
  }
  return {};
}

namespace {

std::string localDate(WallTime t) {
  using namespace std::chrono;
  LocalTime lt = toLocal(floor<seconds>(t).time_since_epoch().count());
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", lt.year, lt.month, lt.day);
  return out;
}

}  // namespace

// Looks from the end of the list, so the job added last wins.
std::optional<EarlierUpload> Engine::Impl::earlierUpload(const Scan& scan) {
  if (scan.Items.empty()) return std::nullopt;
  std::unordered_set<std::string> paths;
  for (const auto& it : scan.Items) paths.insert(it->Path);
  std::string title = lower(scan.Suggested);
  for (auto j = jobs.rbegin(); j != jobs.rend(); ++j) {
    const Job& job = **j;
    if (job.GalleryID.empty()) continue;
    // A title match ignores case but needs the same number of photos. Failing that, one shared
    // path is enough, so a folder that has since grown from 100 photos to 130 is still found.
    bool same = !title.empty() && lower(job.Title) == title && job.Items.size() == paths.size();
    same = same || std::any_of(job.Items.begin(), job.Items.end(),
                               [&](const auto& it) { return paths.count(it->Path) > 0; });
    if (same) return EarlierUpload{job.GalleryID, job.Title, localDate(job.Created)};
  }
  return std::nullopt;
}

}  // namespace bv
