// Reading jobs.json and settings.json from arbitrary bytes: never a crash, and what was read
// saves to a form that reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/settings.h"
#include "engine/store.h"

using namespace bv;

namespace {

std::string saved(const std::vector<std::shared_ptr<Job>>& jobs) {
  std::vector<JobSnapshot> snaps;
  for (const auto& j : jobs) snaps.push_back(snapshotOf(j));
  return encodeJobs(snaps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parseJSON(text);
  if (!v) return 0;
  Settings s;
  fromJSON(*v, s);
  std::vector<std::shared_ptr<Job>> jobs;
  if (readJobs(text, jobs) == ReadResult::damaged) std::abort();  // JSON is never damaged
  std::string first = saved(jobs);
  std::vector<std::shared_ptr<Job>> back;
  if (readJobs(first, back) != ReadResult::ok || saved(back) != first) std::abort();
  return 0;
}
