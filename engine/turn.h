// A photo readied for its turn on a worker: what the pipeline learns before any body is sent.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "engine/item.h"
#include "photos/prepare.h"

namespace bv {

// What the file on disk says before any work is spent on it.
struct FileCheck {
  Error err;  // it cannot be opened, or it is no regular file
  std::string head;
  std::optional<int64_t> size;
  std::optional<std::filesystem::file_time_type> modified;
};

// Made without changing anything the views show, so that a worker can ready its next photo
// while the current one uploads; the outcomes are recorded when the photo's turn comes.
struct Turn {
  int worker = 0;
  std::shared_ptr<Item> item;
  uint64_t busyMark = 0;  // the engine's busyMarks when the item became busy
  FileCheck file;
  std::optional<Result<Prepared>> prep;  // none: the job token ended before the renditions
  std::string id;                        // the photo identifier
  std::array<std::string, 3> keys;       // thumbnail, web rendition, original file
  // Each body's first upload link, or the error of asking for it; none when not asked.
  std::array<std::optional<Result<std::string>>, 3> links;
  std::chrono::steady_clock::time_point linksAt;
  uint64_t outagesAtLinks = 0;  // the engine's outages when the links were asked for
  CancelFn answered;            // told when the original's PUT has its answer
};

}  // namespace bv
