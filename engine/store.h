// The stored form of the job list (jobs.json).
#pragma once

#include <memory>
#include <vector>

#include "base/json.h"
#include "engine/job.h"

namespace bv {

Json toJSON(const Item& it);
Json toJSON(const Job& j);
Json toJSON(const std::vector<Job>& jobs);
Json toJSON(const std::optional<std::vector<Skip>>& skips);

// Stores what has the right type; false when something did not.
bool fromJSON(const Json& v, Item& it);
bool fromJSON(const Json& v, Job& j);
bool fromJSON(const Json& v, std::vector<std::shared_ptr<Job>>& jobs);

}  // namespace bv
