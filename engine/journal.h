// jobs.json and the journal beside it. A save appends the jobs and items that changed since
// the last one to "jobs.journal" (one line each, synced); jobs.json, in its usual form, is
// rewritten only when jobs come or go or the journal has grown past a bound. The journal's
// first line names the jobs.json it follows, so a journal left from before a rewrite is never
// replayed onto the newer list.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/store.h"
#include "platform/appdir.h"

namespace bv {

class JobJournal {
 public:
  // afterWrite, for tests: called after each file the journal changes.
  explicit JobJournal(AppFolder folder, int64_t minBound = 1 << 20,
                      std::function<void()> afterWrite = {});

  // Reads jobs.json and replays the journal onto it; a torn last line is left out.
  ReadResult load(std::vector<std::shared_ptr<Job>>& jobs);
  // Stores the list. Call with snapshots from one engine, one save at a time.
  Error save(std::vector<JobSnapshot> snapshot);
  // Writes the list whole when the journal holds changes, so that jobs.json alone is current.
  Error compact();

 private:
  Error rewrite(const std::vector<JobSnapshot>& snapshot);
  // The journal line of what changed since last_; empty when nothing did, none when the
  // list changed shape (jobs added, removed, reordered).
  std::optional<std::string> changes(const std::vector<JobSnapshot>& snapshot) const;
  void wrote() const;

  AppFolder folder_;
  int64_t minBound_;
  std::function<void()> afterWrite_;
  std::vector<JobSnapshot> last_;  // what the files hold
  bool written_ = false;           // last_ is on disk with a journal that follows it
  bool changed_ = false;           // the journal holds changes to jobs.json
  int64_t listBytes_ = 0, journalBytes_ = 0;
};

}  // namespace bv
