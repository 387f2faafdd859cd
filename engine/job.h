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
  std::string State;
  std::string PausedBy;
  bool Prepared = false;
  WallTime Created{};
  std::optional<WallTime> Finished;
};

}  // namespace bv
