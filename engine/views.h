// The page's records of jobs, sections and the pending scan.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "engine/item.h"
#include "photos/scan.h"

namespace bv {

struct SectionView {
  std::string Name;
  int64_t Total = 0;
  int64_t Done = 0;
  int64_t Bytes = 0;
};

// A job of this computer that took the same folder before.
struct EarlierUpload {
  std::string GalleryID;
  std::string Title;
  std::string Date;  // the job's local start date, YYYY-MM-DD
};

struct ScanView {
  std::string Suggested;
  std::string Date;  // the photos' most common capture date, YYYY-MM-DD; empty: none known
  int64_t Total = 0;
  int64_t Bytes = 0;
  std::vector<SectionView> Sections;
  std::optional<std::vector<Skip>> Skipped;  // null when the scan has none
  std::vector<std::string> Missing;          // dropped paths that do not exist
  std::optional<EarlierUpload> Earlier;
};

// A photo that gave up, with its error.
struct FailureView {
  std::string Name;
  std::string Reason;
  bool Lasting = false;  // another attempt cannot mend it: the file must be fixed or removed
};

struct JobView {
  std::string ID;
  std::string GalleryID;
  std::string Title;
  std::string Slug;
  bool IsNew = false;
  std::string State;
  std::string PausedBy;
  int64_t Total = 0;
  int64_t Done = 0;
  int64_t Failed = 0;
  int64_t Dupes = 0;
  int64_t Bytes = 0;
  int64_t DoneBytes = 0;
  double Speed = 0;
  int64_t EtaSec = 0;
  std::vector<SectionView> Sections;
  std::optional<std::vector<FailureView>> Failures;  // at most 50; null when none failed
  std::optional<std::vector<Skip>> Skipped;
  int64_t Minutes = 0;
};

inline constexpr size_t kMaxFailuresShown = 50;

// Sections of items in display order: order's names first, then those first met among items.
std::vector<SectionView> sectionsOf(const std::vector<std::shared_ptr<Item>>& items,
                                    const std::optional<std::vector<std::string>>& order);
// The same for the photos of a scan, all still to be uploaded.
std::vector<SectionView> sectionsOf(const Scan& scan);

Json toJSON(const SectionView& s);
Json toJSON(const ScanView& s);
Json toJSON(const JobView& j);

}  // namespace bv
