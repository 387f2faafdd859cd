/*
 * Keeps the job list on disk as a whole list plus a journal of later changes, so that a small
 * change costs one appended line. The journal's first line holds the SHA-256 of the list it
 * belongs to, and load replays the lines only when that matches. save compares the new snapshot
 * with last_, the one written before, and either appends or rewrites both files; compact folds the
 * journal back into the list. The class takes no lock, so callers must let one call finish before
 * the next.
 */
#include "engine/journal.h"

#include <string_view>

#include "platform/localtime.h"
#include "platform/sha256.h"

namespace bv {
namespace {

constexpr const char* kList = "jobs.json";
constexpr const char* kJournal = "jobs.journal";
constexpr size_t kMaxJournalBytes = size_t(256) << 20;

std::string hashOf(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : sha256(text)) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string headerFor(std::string_view listText) {
  return encodeJSONCompact(Json{{"follows", hashOf(listText)}}) + "\n";
}

// Compares the job fields that a journal line carries. A new changing field has to be added here,
// in jobChanges and in replay, or its change alone would not reach the journal.
bool sameJob(const JobSnapshot& a, const JobSnapshot& b) {
  return a.State == b.State && a.PausedBy == b.PausedBy && a.Prepared == b.Prepared &&
         a.Finished == b.Finished && a.SetIDs == b.SetIDs;
}

bool sameItem(const JobSnapshot::ItemState& a, const JobSnapshot::ItemState& b) {
  return a.Status == b.Status && a.Size == b.Size && a.Lasting == b.Lasting && a.Err == b.Err;
}

// One job's changes: its changing fields, and [index, status, err, size, lasting] of each
// changed item.
Json jobChanges(const JobSnapshot& now, const JobSnapshot& was) {
  Json items = Json::array();
  for (size_t i = 0; i < now.items.size(); ++i)
    if (!sameItem(now.items[i], was.items[i])) {
      const auto& it = now.items[i];
      items.push_back(Json::array({int64_t(i), it.Status, it.Err, it.Size, it.Lasting}));
    }
  if (items.empty() && sameJob(now, was)) return nullptr;
  Json j = Json::object();
  j["id"] = now.job->ID;
  j["state"] = now.State;
  j["paused_by"] = now.PausedBy;
  j["prepared"] = now.Prepared;
  j["finished"] = now.Finished ? formatRFC3339(*now.Finished) : "";
  j["set_ids"] = Json(now.SetIDs);
  j["items"] = std::move(items);
  return j;
}

// Applies one journal line to jobs; false when it is not one we wrote.
bool replay(const Json& rec, std::vector<std::shared_ptr<Job>>& jobs) {
  const Json* list = member(rec, "jobs");
  if (!list || !list->is_array()) return false;
  for (const Json& c : *list) {
    std::string id;
    if (!c.is_object() || !readField(c, "id", id)) return false;
    Job* job = nullptr;
    for (auto& j : jobs)
      if (j->ID == id) job = j.get();
    // Adding a job makes save rewrite the list, so a line that names a job the list lacks does not
    // belong to it.
    if (!job) return false;
    std::string state(stateWord(*job)), pausedBy(pausedByWord(*job)), finished;
    bool ok = readField(c, "state", state) && readField(c, "paused_by", pausedBy) &&
              readField(c, "prepared", job->Prepared) && readField(c, "finished", finished) &&
              readField(c, "set_ids", job->SetIDs);
    setStateWord(*job, state);
    setPausedByWord(*job, pausedBy);
    job->Finished = finished.empty() ? std::nullopt : parseRFC3339(finished);
    const Json* items = member(c, "items");
    if (!ok || !items || !items->is_array()) return false;
    for (const Json& e : *items) {
      if (!e.is_array() || e.size() != 5 || !e[0].is_number_unsigned() || !e[1].is_string() ||
          !e[2].is_string() || !e[3].is_number_integer() || !e[4].is_boolean())
        return false;
      size_t i = e[0].get<size_t>();
      if (i >= job->Items.size()) return false;
      Item& it = *job->Items[i];
      setStatusWord(it, e[1].get<std::string>());
      it.Err = e[2].get<std::string>();
      it.Size = e[3].get<int64_t>();
      it.Lasting = e[4].get<bool>();
    }
  }
  return true;
}

}  // namespace

JobJournal::JobJournal(AppFolder folder, int64_t minBound, std::function<void()> afterWrite)
    : folder_(std::move(folder)), minBound_(minBound), afterWrite_(std::move(afterWrite)) {}

void JobJournal::wrote() const {
  if (afterWrite_) afterWrite_();
}

ReadResult JobJournal::load(std::vector<std::shared_ptr<Job>>& jobs) {
  std::string header;
  ReadResult read = folder_.readText(kList, [&](std::string_view text) {
    header = headerFor(text);
    return readJobs(text, jobs);
  });
  if (read != ReadResult::ok) return read;  // a journal follows only a list read in full
  auto journal = folder_.readFile(kJournal, kMaxJournalBytes);
  if (!journal) return read;
  std::string_view rest(*journal);
  size_t end = rest.find('\n');
  // Without a complete first line, or with the hash of another list, the journal is ignored and
  // the list stands alone.
  if (end == std::string_view::npos || rest.substr(0, end + 1) != header) return read;
  rest.remove_prefix(end + 1);
  // Each whole line in turn; a torn or foreign line ends the replay.
  while ((end = rest.find('\n')) != std::string_view::npos) {
    auto rec = parseJSON(rest.substr(0, end));
    if (!rec || !replay(*rec, jobs)) break;
    rest.remove_prefix(end + 1);
  }
  return read;
}

Error JobJournal::rewrite(const std::vector<JobSnapshot>& snapshot) {
  std::string text = encodeJobs(snapshot);
  // The list goes first. If the program stops before the journal is replaced, the old journal
  // still names the old list's hash and load skips it; its changes are already in the new list.
  if (Error err = folder_.writeJSONText(kList, text)) return err;
  wrote();
  std::string header = headerFor(text);
  if (Error err = folder_.writeFile(kJournal, header)) return err;
  wrote();
  listBytes_ = int64_t(text.size());
  journalBytes_ = int64_t(header.size());
  changed_ = false;
  return {};
}

// No value means the change does not fit a line, because jobs were added, removed or reordered or
// an item count differs, and the list must be rewritten. An empty string means there is nothing to
// write.
std::optional<std::string> JobJournal::changes(const std::vector<JobSnapshot>& snapshot) const {
  if (snapshot.size() != last_.size()) return std::nullopt;
  Json jobs = Json::array();
  for (size_t i = 0; i < snapshot.size(); ++i) {
    const JobSnapshot &now = snapshot[i], &was = last_[i];
    if (now.job != was.job || now.items.size() != was.items.size()) return std::nullopt;
    Json c = jobChanges(now, was);
    if (!c.is_null()) jobs.push_back(std::move(c));
  }
  if (jobs.empty()) return std::string();
  return encodeJSONCompact(Json{{"jobs", std::move(jobs)}}) + "\n";
}

Error JobJournal::save(std::vector<JobSnapshot> snapshot) {
  std::optional<std::string> line;
  if (written_) line = changes(snapshot);
  Error err;
  if (line && line->empty()) {
  } else if (line && journalBytes_ + int64_t(line->size()) <= std::max(minBound_, listBytes_)) {
    err = folder_.appendFile(kJournal, *line);
    if (!err) {
      wrote();
      journalBytes_ += int64_t(line->size());
      changed_ = true;
    }
  } else {
    err = rewrite(snapshot);
  }
  // After a failed write the files may hold either list: the next save writes it whole.
  written_ = !err;
  if (!err) last_ = std::move(snapshot);
  return err;
}

Error JobJournal::compact() {
  // Without written_, last_ may not match the files; without changed_, the journal holds no
  // changes to fold in.
  if (!written_ || !changed_) return {};
  Error err = rewrite(last_);
  written_ = !err;
  return err;
}

}  // namespace bv
