// The stored form of the job list (jobs.json).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/job.h"
#include "platform/appdir.h"

namespace bv {

// The stored words of the states. A word this version does not know reads as other and the
// record keeps it, so that it is stored again as it was.
std::string_view statusWord(const Item& it);
void setStatusWord(Item& it, std::string_view word);
std::string_view stateWord(const Job& j);
void setStateWord(Job& j, std::string_view word);
std::string_view pausedByWord(const Job& j);
void setPausedByWord(Job& j, std::string_view word);

Json toJSON(const Item& it);
Json toJSON(const std::optional<std::vector<Skip>>& skips);

// What a save needs of a job: the fields that change, copied under the engine's mutex. The
// fields that never change after a job starts are read from the job itself.
struct JobSnapshot {
  struct ItemState {
    std::string Status, Err;
    int64_t Size = 0;
    bool Lasting = false;
  };
  std::shared_ptr<const Job> job;
  std::vector<ItemState> items;
  std::map<std::string, std::string> SetIDs;
  std::string State, PausedBy;
  bool Prepared = false;
  std::optional<WallTime> Finished;
};

// Call with the job's guard held.
JobSnapshot snapshotOf(const std::shared_ptr<Job>& job);

// The text form of jobs.json.
std::string encodeJobs(const std::vector<JobSnapshot>& jobs);

// Stores what has the right type; false when something did not.
bool fromJSON(const Json& v, Item& it);
bool fromJSON(const Json& v, Job& j);
// Reads the text of jobs.json a job and a photo at a time, never as one parsed tree: damaged
// (jobs untouched) when it is not JSON, partial when something had the wrong type.
ReadResult readJobs(std::string_view text, std::vector<std::shared_ptr<Job>>& jobs);

}  // namespace bv
