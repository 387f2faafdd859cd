#include "engine/store.h"

namespace bv {

Job Job::deepCopy() const {
  Job c = *this;
  for (auto& it : c.Items) it = std::make_shared<Item>(*it);
  return c;
}

Json toJSON(const Item& it) {
  Json j = Json::object();
  j["path"] = it.Path;
  j["name"] = it.Name;
  j["section"] = it.Section;
  j["size"] = it.Size;
  j["mime"] = it.Mime;
  j["ext"] = it.Ext;
  j["status"] = it.Status;
  if (!it.Err.empty()) j["err"] = it.Err;
  return j;
}

Json toJSON(const std::optional<std::vector<Skip>>& skips) {
  if (!skips) return nullptr;
  Json a = Json::array();
  for (const auto& s : *skips) a.push_back(Json{{"name", s.Name}, {"reason", s.Reason}});
  return a;
}

Json toJSON(const Job& job) {
  Json j = Json::object();
  j["id"] = job.ID;
  j["gallery_id"] = job.GalleryID;
  j["title"] = job.Title;
  j["slug"] = job.Slug;
  j["is_new"] = job.IsNew;
  Json items = Json::array();
  for (const auto& it : job.Items) items.push_back(toJSON(*it));
  j["items"] = std::move(items);
  j["order"] = job.Order ? Json(*job.Order) : Json(nullptr);
  Json ids = Json::object();
  for (const auto& [k, v] : job.SetIDs) ids[k] = v;  // std::map: sorted keys
  j["set_ids"] = std::move(ids);
  j["skipped"] = toJSON(job.Skipped);
  j["state"] = job.State;
  j["paused_by"] = job.PausedBy;
  j["prepared"] = job.Prepared;
  j["created"] = formatRFC3339(job.Created);
  if (job.Finished) j["finished"] = formatRFC3339(*job.Finished);
  return j;
}

Json toJSON(const std::vector<Job>& jobs) {
  Json a = Json::array();
  for (const auto& j : jobs) a.push_back(toJSON(j));
  return a;
}

bool fromJSON(const Json& v, Item& it) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  bool ok = readField(v, "path", it.Path);
  ok &= readField(v, "name", it.Name);
  ok &= readField(v, "section", it.Section);
  ok &= readField(v, "size", it.Size);
  ok &= readField(v, "mime", it.Mime);
  ok &= readField(v, "ext", it.Ext);
  ok &= readField(v, "status", it.Status);
  ok &= readField(v, "err", it.Err);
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

bool readSkips(const Json& obj, const char* key, std::optional<std::vector<Skip>>& out) {
  const Json* v = member(obj, key);
  if (!v) return true;
  if (v->is_null()) {
    out.reset();
    return true;
  }
  if (!v->is_array()) return false;
  bool ok = true;
  std::vector<Skip> got;
  for (const Json& e : *v) {
    Skip s;
    if (!e.is_object() && !e.is_null()) ok = false;
    ok &= readField(e, "name", s.Name);
    ok &= readField(e, "reason", s.Reason);
    got.push_back(std::move(s));
  }
  out = std::move(got);
  return ok;
}

bool readOrder(const Json& obj, std::optional<std::vector<std::string>>& out) {
  const Json* v = member(obj, "order");
  if (!v) return true;
  if (v->is_null()) {
    out.reset();
    return true;
  }
  std::vector<std::string> got;
  if (!readField(obj, "order", got)) return false;
  out = std::move(got);
  return true;
}

bool readItems(const Json& obj, std::vector<std::shared_ptr<Item>>& out) {
  const Json* v = member(obj, "items");
  if (!v) return true;
  if (v->is_null()) {
    out.clear();
    return true;
  }
  if (!v->is_array()) return false;
  bool ok = true;
  out.clear();
  for (const Json& e : *v) {
    auto it = std::make_shared<Item>();
    ok &= fromJSON(e, *it);
    out.push_back(std::move(it));
  }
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
  ok &= readOrder(v, j.Order);
  ok &= readField(v, "set_ids", j.SetIDs);
  ok &= readSkips(v, "skipped", j.Skipped);
  ok &= readField(v, "state", j.State);
  ok &= readField(v, "paused_by", j.PausedBy);
  ok &= readField(v, "prepared", j.Prepared);
  std::optional<WallTime> created;
  ok &= readTime(v, "created", created);
  if (created) j.Created = *created;
  ok &= readTime(v, "finished", j.Finished);
  return ok;
}

bool fromJSON(const Json& v, std::vector<std::shared_ptr<Job>>& jobs) {
  if (v.is_null()) {
    jobs.clear();
    return true;
  }
  if (!v.is_array()) return false;
  bool ok = true;
  jobs.clear();
  for (const Json& e : v) {
    if (!e.is_object()) {  // a job without fields cannot be run or shown
      ok = false;
      continue;
    }
    auto j = std::make_shared<Job>();
    ok &= fromJSON(e, *j);
    jobs.push_back(std::move(j));
  }
  return ok;
}

}  // namespace bv
