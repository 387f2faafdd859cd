// One upload of a set of photos into one gallery.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/timetext.h"
#include "engine/item.h"

namespace bv {

// other: a stored word this version does not know (or none); it is kept and stored again.
enum class JobState { running, paused, done, cancelled, other };
// Why a paused job is paused; none otherwise.
enum class PauseReason { none, user, signedout, quota, error, other };

struct Job {
  std::string ID;
  std::string GalleryID;
  std::string Title;
  std::string Slug;
  bool IsNew = false;
  std::vector<std::shared_ptr<Item>> Items;
  std::optional<std::vector<std::string>> Order;  // none is stored as null
  std::map<std::string, std::string> SetIDs;      // lower-cased section name -> section id
  std::optional<std::vector<Skip>> Skipped;       // none is stored as null
  JobState State = JobState::other;
  PauseReason PausedBy = PauseReason::none;
  std::string OtherState, OtherPausedBy;  // the stored words of State and PausedBy when other
  bool Prepared = false;
  WallTime Created{};
  std::optional<WallTime> Finished;
};

}  // namespace bv
