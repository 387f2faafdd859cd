// Reading the stored form of the job list (jobs.json).
#include "engine/store.h"

#include "platform/localtime.h"

namespace bv {

bool fromJSON(const Json& v, Item& it) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  bool ok = readField(v, "path", it.Path);
  ok &= readField(v, "name", it.Name);
  ok &= readField(v, "section", it.Section);
  ok &= readField(v, "size", it.Size);
  ok &= readField(v, "mime", it.Mime);
  ok &= readField(v, "ext", it.Ext);
  std::string status(statusWord(it));
  ok &= readField(v, "status", status);
  setStatusWord(it, status);
  ok &= readField(v, "err", it.Err);
  ok &= readField(v, "lasting", it.Lasting);
  return ok;
}

namespace {

bool readTime(const Json& obj, const char* key, std::optional<WallTime>& out) {
  std::string text;
  if (!readField(obj, key, text)) return false;
  if (text.empty()) return true;
  auto t = parseRFC3339(text);
  if (!t) return false;
  out = t;
  return true;
}

// A list member: missing leaves out as it is, null makes it none, otherwise every element goes
// through one; false when something had the wrong type.
template <class T, class One>
bool readList(const Json& obj, const char* key, std::optional<std::vector<T>>& out, One one) {
  const Json* v = member(obj, key);
  if (!v) return true;
  if (v->is_null()) {
    out.reset();
    return true;
  }
  if (!v->is_array()) return false;
  bool ok = true;
  std::vector<T> got;
  for (const Json& e : *v) ok &= one(e, got.emplace_back());
  out = std::move(got);
  return ok;
}

bool readSkip(const Json& e, Skip& s) {
  bool ok = e.is_object() || e.is_null();
  ok &= readField(e, "name", s.Name);
  ok &= readField(e, "reason", s.Reason);
  return ok;
}

bool readText(const Json& e, std::string& s) {
  if (e.is_string()) s = e.get<std::string>();
  return e.is_string();
}

bool readItem(const Json& e, std::shared_ptr<Item>& it) {
  it = std::make_shared<Item>();
  return fromJSON(e, *it);
}

bool readItems(const Json& obj, std::vector<std::shared_ptr<Item>>& out) {
  std::optional<std::vector<std::shared_ptr<Item>>> got = std::move(out);
  bool ok = readList(obj, "items", got, readItem);
  out = got ? std::move(*got) : std::vector<std::shared_ptr<Item>>{};
  return ok;
}

}  // namespace

bool fromJSON(const Json& v, Job& j) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  bool ok = readField(v, "id", j.ID);
  ok &= readField(v, "gallery_id", j.GalleryID);
  ok &= readField(v, "title", j.Title);
  ok &= readField(v, "slug", j.Slug);
  ok &= readField(v, "is_new", j.IsNew);
  ok &= readItems(v, j.Items);
  ok &= readList(v, "order", j.Order, readText);
  ok &= readField(v, "set_ids", j.SetIDs);
  ok &= readList(v, "skipped", j.Skipped, readSkip);
  std::string state(stateWord(j)), pausedBy(pausedByWord(j));
  ok &= readField(v, "state", state);
  ok &= readField(v, "paused_by", pausedBy);
  setStateWord(j, state);
  setPausedByWord(j, pausedBy);
  ok &= readField(v, "prepared", j.Prepared);
  std::optional<WallTime> created;
  ok &= readTime(v, "created", created);
  if (created) j.Created = *created;
  ok &= readTime(v, "finished", j.Finished);
  return ok;
}

namespace {

// Takes the jobs and their photos one at a time as the parser meets them, so the parsed tree
// never holds more than one job, and that one without its photos.
struct JobsReader {
  std::vector<std::shared_ptr<Job>> jobs;
  bool ok = true;
  bool list = false;  // the text is an array (of jobs)
  std::string key;    // the current job's member being read
  bool inItems = false, hasItems = false;
  std::vector<std::shared_ptr<Item>> items;  // the current job's photos so far

  bool operator()(int depth, Json::parse_event_t event, Json& v) {
    using Event = Json::parse_event_t;
    if (depth == 0) {
      list = list || event == Event::array_start;
      return true;
    }
    if (!list) return true;
    if (depth == 1) return job(event, v);
    if (depth == 2) {
      if (event == Event::key) {
        key = v.get<std::string>();
        if (key == "items") hasItems = false, items.clear();  // of two, the later counts
      } else if (event == Event::array_start && key == "items") {
        inItems = hasItems = true;
      } else if (event == Event::array_end) {
        inItems = false;
      }
      return true;
    }
    bool ended = event == Event::object_end || event == Event::array_end || event == Event::value;
    if (depth != 3 || !inItems || !ended) return true;
    ok &= fromJSON(v, *items.emplace_back(std::make_shared<Item>()));
    return false;
  }

  // A job is decoded once it has ended; what is not a job stays in the tree, to be counted.
  bool job(Json::parse_event_t event, Json& v) {
    using Event = Json::parse_event_t;
    if (event == Event::object_start || event == Event::array_start) {
      key.clear();
      hasItems = false;
      items.clear();
    }
    if (event != Event::object_end) return true;
    auto j = std::make_shared<Job>();
    ok &= fromJSON(v, *j);  // its "items" left empty here
    if (hasItems) j->Items = std::move(items);
    jobs.push_back(std::move(j));
    return false;
  }
};

}  // namespace

ReadResult readJobs(std::string_view text, std::vector<std::shared_ptr<Job>>& jobs) {
  JobsReader reader;
  auto v = parseJSON(text, std::ref(reader));
  if (!v) return ReadResult::damaged;
  if (v->is_null()) {
    jobs.clear();
    return ReadResult::ok;
  }
  if (!reader.list) return ReadResult::partial;
  jobs = std::move(reader.jobs);
  return reader.ok && v->empty() ? ReadResult::ok : ReadResult::partial;  // no other elements
}

}  // namespace bv
