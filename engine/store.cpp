// The stored words of the states and the written form of the job list (jobs.json).
#include "engine/store.h"

#include "base/json_writer.h"
#include "platform/localtime.h"

namespace bv {

namespace {

// Indexed by the enum; its last value, other, has no word of its own.
constexpr std::string_view kStatusWords[] = {"wait", "busy", "done", "fail", "skip"};
constexpr std::string_view kStateWords[] = {"running", "paused", "done", "cancelled"};
// The empty word is a value of its own, so a job without a pause reason does not read back as
// other.
constexpr std::string_view kPausedByWords[] = {"", "user", "signedout", "quota", "error"};
// These catch a word or an enum value added on one side only. They do not check the order: two
// swapped words would still build, and stored jobs would read back in the wrong state.
static_assert(std::size(kStatusWords) == size_t(ItemStatus::other));
static_assert(std::size(kStateWords) == size_t(JobState::other));
static_assert(std::size(kPausedByWords) == size_t(PauseReason::other));

// For status, index 1 gives "busy", and 5, other, gives the word kept in OtherStatus. That result
// is a view into the item or job, valid only until its string changes.
template <class E, size_t N>
std::string_view wordOf(const std::string_view (&words)[N], E e, const std::string& other) {
  auto i = static_cast<size_t>(e);
  return i < N ? words[i] : std::string_view(other);
}

// An unknown word is kept in other and written out again unchanged, so a save does not lose it. A
// known word leaves other empty. The word passed in must not be a view of other itself, which is
// cleared before the comparison.
template <class E, size_t N>
E valueOf(const std::string_view (&words)[N], std::string_view word, std::string& other) {
  other.clear();
  for (size_t i = 0; i < N; ++i)
    if (words[i] == word) return static_cast<E>(i);
  other = word;
  return E::other;
}

}  // namespace

std::string_view statusWord(const Item& it) {
  return wordOf(kStatusWords, it.Status, it.OtherStatus);
}
void setStatusWord(Item& it, std::string_view word) {
  it.Status = valueOf<ItemStatus>(kStatusWords, word, it.OtherStatus);
}
std::string_view stateWord(const Job& j) { return wordOf(kStateWords, j.State, j.OtherState); }
void setStateWord(Job& j, std::string_view word) {
  j.State = valueOf<JobState>(kStateWords, word, j.OtherState);
}
std::string_view pausedByWord(const Job& j) {
  return wordOf(kPausedByWords, j.PausedBy, j.OtherPausedBy);
}
void setPausedByWord(Job& j, std::string_view word) {
  j.PausedBy = valueOf<PauseReason>(kPausedByWords, word, j.OtherPausedBy);
}

Json toJSON(const Item& it) {
  Json j = Json::object();
  j["path"] = it.Path;
  j["name"] = it.Name;
  j["section"] = it.Section;
  j["size"] = it.Size;
  j["mime"] = it.Mime;
  j["ext"] = it.Ext;
  j["status"] = statusWord(it);
  if (!it.Err.empty()) j["err"] = it.Err;
  if (it.Lasting) j["lasting"] = true;
  return j;
}

// Keeps an absent list (null) apart from an empty one ([]), as writeSkips does.
Json toJSON(const std::optional<std::vector<Skip>>& skips) {
  if (!skips) return nullptr;
  Json a = Json::array();
  for (const auto& s : *skips) a.push_back(Json{{"name", s.Name}, {"reason", s.Reason}});
  return a;
}

// Copies what changes while a job runs and reaches the rest through the shared job. The copy can
// then be encoded while workers go on changing the items.
JobSnapshot snapshotOf(const std::shared_ptr<Job>& job) {
  JobSnapshot s;
  s.job = job;
  s.items.reserve(job->Items.size());
  // The status is copied into a string of its own because statusWord may return a view into the
  // item.
  for (const auto& it : job->Items)
    s.items.push_back({std::string(statusWord(*it)), it->Err, it->Size, it->Lasting});
  s.SetIDs = job->SetIDs;
  s.State = stateWord(*job);
  s.PausedBy = pausedByWord(*job);
  s.Prepared = job->Prepared;
  s.Finished = job->Finished;
  return s;
}

namespace {

void writeList(JSONWriter& w, const std::optional<std::vector<std::string>>& list) {
  if (!list) return w.null();
  w.beginArray();
  for (const auto& s : *list) w.value(s);
  w.endArray();
}

void writeSkips(JSONWriter& w, const std::optional<std::vector<Skip>>& skips) {
  if (!skips) return w.null();
  w.beginArray();
  for (const auto& s : *skips) {
    w.beginObject();
    w.key("name"), w.value(s.Name);
    w.key("reason"), w.value(s.Reason);
    w.endObject();
  }
  w.endArray();
}

// Status, size, error and lasting come from the snapshot, the rest from the item. Reading one of
// those four from the item instead could mix two moments in one file.
void writeItem(JSONWriter& w, const Item& it, const JobSnapshot::ItemState& st) {
  w.beginObject();
  w.key("path"), w.value(it.Path);
  w.key("name"), w.value(it.Name);
  w.key("section"), w.value(it.Section);
  w.key("size"), w.value(st.Size);
  w.key("mime"), w.value(it.Mime);
  w.key("ext"), w.value(it.Ext);
  w.key("status"), w.value(st.Status);
  // The comma keeps key and value under the one if. Split into two statements, the value would be
  // written even without its key.
  if (!st.Err.empty()) w.key("err"), w.value(st.Err);
  if (st.Lasting) w.key("lasting"), w.value(true);
  w.endObject();
}

// As in writeItem, what can change is read from the snapshot s and what stays fixed from the job.
// A new field that changes during a run must be added to snapshotOf first.
void writeJob(JSONWriter& w, const JobSnapshot& s) {
  const Job& j = *s.job;
  w.beginObject();
  w.key("id"), w.value(j.ID);
  w.key("gallery_id"), w.value(j.GalleryID);
  w.key("title"), w.value(j.Title);
  w.key("slug"), w.value(j.Slug);
  w.key("is_new"), w.value(j.IsNew);
  w.key("items");
  w.beginArray();
  // Items and their states are paired by position, and the shorter list ends the loop.
  for (size_t i = 0; i < j.Items.size() && i < s.items.size(); ++i)
    writeItem(w, *j.Items[i], s.items[i]);
  w.endArray();
  w.key("order"), writeList(w, j.Order);
  w.key("set_ids");
  w.beginObject();
  for (const auto& [k, v] : s.SetIDs) w.key(k), w.value(v);  // std::map: sorted keys
  w.endObject();
  w.key("skipped"), writeSkips(w, j.Skipped);
  w.key("state"), w.value(s.State);
  w.key("paused_by"), w.value(s.PausedBy);
  w.key("prepared"), w.value(s.Prepared);
  w.key("created"), w.value(formatRFC3339(j.Created));
  // Left out until the job has finished, unlike order and skipped, which are written as null when
  // absent.
  if (s.Finished) w.key("finished"), w.value(formatRFC3339(*s.Finished));
  w.endObject();
}

}  // namespace

// Keeps the order of the list; an empty list gives an empty array.
std::string encodeJobs(const std::vector<JobSnapshot>& jobs) {
  JSONWriter w;
  w.beginArray();
  for (const auto& s : jobs) writeJob(w, s);
  w.endArray();
  return w.take();
}

}  // namespace bv
