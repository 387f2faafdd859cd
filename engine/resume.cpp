// Finding a job again after the program that started it stopped.
#include <algorithm>
#include <unordered_set>

#include "engine/internal.h"

namespace bv {

std::string Engine::Impl::UnfinishedJob(const Scan& scan, const std::string& galleryID,
                                        const std::string& title) {
  std::unordered_set<std::string> paths;
  for (const auto& it : scan.Items) paths.insert(it->Path);
  MutexLock lk(mu);
  for (const auto& j : jobs) {
    if (j->State != JobState::running && j->State != JobState::paused) continue;
    bool gallery = galleryID.empty() ? j->IsNew && j->Title == title : j->GalleryID == galleryID;
    if (!gallery || j->Items.size() != paths.size()) continue;
    bool same = std::all_of(j->Items.begin(), j->Items.end(), [&](const std::shared_ptr<Item>& it) {
      return paths.count(it->Path) > 0;
    });
    if (same) return j->ID;
  }
  return {};
}

}  // namespace bv
