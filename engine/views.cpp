/*
 * Builds the plain records and JSON that the page shows from the engine's jobs and pending scan,
 * and keeps the byte samples from which upload speed is worked out. Views measures the speed
 * first, then holds mu while jobView and sectionsOf copy what they need. The toJSON functions read
 * only those copies, so they need no lock. The samples have their own mutex, speedMu, which
 * addBytes, clearSamples and speedNow take without touching mu.
 */
#include "engine/views.h"

#include <unordered_map>

#include "base/lower.h"
#include "engine/internal.h"
#include "engine/store.h"

namespace bv {

namespace {

// A scanned photo is still to be uploaded.
ItemStatus statusOf(const Photo&) { return ItemStatus::wait; }
ItemStatus statusOf(const Item& it) { return it.Status; }

// Sections are matched by lowercased name, so "Party" and "party" share one entry, shown in the
// spelling met first. Entries are made for the names of order before any item is counted, which
// fixes their place in the result.
template <class T>
std::vector<SectionView> sectionsOfAny(const std::vector<std::shared_ptr<T>>& items,
                                       const std::optional<std::vector<std::string>>& order) {
  std::vector<SectionView> all;
  std::unordered_map<std::string, size_t> index;
  if (order) {
    for (const auto& name : *order) {
      // If two names differ only in case, the later one takes the index; the earlier entry then
      // counts nothing and is dropped at the end.
      index[lower(name)] = all.size();
      all.push_back(SectionView{name});
    }
  }
  // Photos of a section mostly come together: remember the last spelling met.
  const std::string* lastSection = nullptr;
  size_t at = 0;
  for (const auto& it : items) {
    // An exact match with the previous photo's section reuses at and saves the lowercasing and the
    // lookup. The pointer stays good because items keeps each photo alive during the loop.
    if (!lastSection || *lastSection != it->Section) {
      std::string key = lower(it->Section);
      auto found = index.find(key);
      if (found == index.end()) {
        at = all.size();
        index.emplace(key, at);
        all.push_back(SectionView{it->Section.empty() ? "No section" : it->Section});
      } else {
        at = found->second;
      }
      lastSection = &it->Section;
    }
    ItemStatus st = statusOf(*it);
    // Skipped photos leave before the totals, so a section holding nothing else stays at zero and
    // is not shown.
    if (st == ItemStatus::skip) continue;
    SectionView& s = all[at];
    s.Total++;
    s.Bytes += it->Size;
    if (st == ItemStatus::done) s.Done++;
  }
  std::vector<SectionView> out;
  for (auto& s : all)
    if (s.Total > 0) out.push_back(std::move(s));
  return out;
}

}  // namespace

std::vector<SectionView> sectionsOf(const std::vector<std::shared_ptr<Item>>& items,
                                    const std::optional<std::vector<std::string>>& order) {
  return sectionsOfAny(items, order);
}

std::vector<SectionView> sectionsOf(const Scan& scan) {
  return sectionsOfAny(scan.Items, scan.Order);
}

Json toJSON(const SectionView& s) {
  return Json{{"name", s.Name}, {"total", s.Total}, {"done", s.Done}, {"bytes", s.Bytes}};
}

namespace {

Json sectionsJSON(const std::vector<SectionView>& sections) {
  Json a = Json::array();
  for (const auto& s : sections) a.push_back(toJSON(s));
  return a;
}

// Seconds of samples below which the speed is floored and no time left is worked out.
constexpr double kMinSampleSpan = 3;

// None becomes null, which the page can tell from an empty array.
Json failuresJSON(const std::optional<std::vector<FailureView>>& failures) {
  if (!failures) return nullptr;
  Json a = Json::array();
  for (const auto& f : *failures)
    a.push_back(Json{{"name", f.Name}, {"reason", f.Reason}, {"lasting", f.Lasting}});
  return a;
}

// Reads states that change during an upload, so Views calls it with mu held. Skipped photos count
// only as Dupes; failed ones stay in Total and Bytes but add nothing to DoneBytes.
JobView jobView(const Job& job, Engine::Impl::SpeedNow speed, WallTime now) {
  JobView v;
  v.ID = job.ID;
  v.GalleryID = job.GalleryID;
  v.Title = job.Title;
  v.Slug = job.Slug;
  v.IsNew = job.IsNew;
  v.State = stateWord(job);
  v.PausedBy = pausedByWord(job);
  v.Skipped = job.Skipped;
  for (const auto& it : job.Items) {
    ItemStatus st = it->Status;
    if (st == ItemStatus::skip) {
      v.Dupes++;
      continue;
    }
    if (st == ItemStatus::fail) {
      v.Failed++;
      if (!v.Failures) v.Failures.emplace();
      // Failed goes on counting past the cap; only the list stops growing.
      if (v.Failures->size() < kMaxFailuresShown)
        v.Failures->push_back(FailureView{it->Name, it->Err, it->Lasting});
    } else if (st == ItemStatus::busy) {
      int64_t sent = it->sent.load();
      // A photo in progress counts for at most 95 percent of its size: with Size 1000 and 1200
      // sent, it adds 950. The rest is added once its status is done.
      if (sent > 0) v.DoneBytes += std::min(sent, it->Size) * 95 / 100;
    } else if (st == ItemStatus::done) {
      v.Done++;
      v.DoneBytes += it->Size;
    }
    v.Total++;
    v.Bytes += it->Size;
  }
  v.Sections = sectionsOf(job.Items, job.Order);
  if (job.State == JobState::running) {
    v.Speed = speed.perSec;
    // EtaSec stays 0 unless the speed is above 1000 bytes a second over a long enough span. With
    // 60,000,000 bytes left at 2,000,000 a second it is 30.
    if (speed.perSec > 1000 && speed.span >= kMinSampleSpan)
      v.EtaSec = static_cast<int64_t>(static_cast<double>(v.Bytes - v.DoneBytes) / speed.perSec);
  }
  auto span = (job.Finished ? *job.Finished : now) - job.Created;
  double minutes = std::chrono::duration<double>(span).count() / 60.0;
  // Adding a half before the cast rounds to the nearest minute: 80 seconds give 1, 90 give 2.
  v.Minutes = static_cast<int64_t>(minutes + 0.5);
  return v;
}

}  // namespace

Json toJSON(const ScanView& s) {
  Json j = Json::object();
  j["suggested"] = s.Suggested;
  j["date"] = s.Date;
  j["total"] = s.Total;
  j["bytes"] = s.Bytes;
  j["sections"] = sectionsJSON(s.Sections);
  j["skipped"] = toJSON(s.Skipped);
  j["missing"] = s.Missing;
  j["earlier"] = s.Earlier ? Json{{"gallery_id", s.Earlier->GalleryID},
                                  {"title", s.Earlier->Title},
                                  {"date", s.Earlier->Date}}
                           : Json(nullptr);
  return j;
}

Json toJSON(const JobView& v) {
  Json j = Json::object();
  j["id"] = v.ID;
  j["gallery_id"] = v.GalleryID;
  j["title"] = v.Title;
  j["slug"] = v.Slug;
  j["is_new"] = v.IsNew;
  j["state"] = v.State;
  j["paused_by"] = v.PausedBy;
  j["total"] = v.Total;
  j["done"] = v.Done;
  j["failed"] = v.Failed;
  j["dupes"] = v.Dupes;
  j["bytes"] = v.Bytes;
  j["done_bytes"] = v.DoneBytes;
  j["speed"] = v.Speed;
  j["eta_sec"] = v.EtaSec;
  j["sections"] = sectionsJSON(v.Sections);
  j["failures"] = failuresJSON(v.Failures);
  j["skipped"] = toJSON(v.Skipped);
  j["minutes"] = v.Minutes;
  return j;
}

void Engine::Impl::addBytes(int64_t n) {
  MutexLock lk(speedMu);
  samples.push_back(speedSample{deps.clock->now(), n});
}

// Afterwards the span starts again from nothing, so no time left is shown until new samples cover
// it.
void Engine::Impl::clearSamples() {
  MutexLock lk(speedMu);
  samples.clear();
}

Engine::Impl::SpeedNow Engine::Impl::speedNow() {
  MutexLock lk(speedMu);
  // Read under speedMu, as in addBytes, so samples are queued in the order of their times and old
  // ones can be dropped from the front.
  auto now = deps.clock->now();
  auto cutoff = now - std::chrono::seconds(15);
  while (!samples.empty() && samples.front().t < cutoff) samples.pop_front();
  if (samples.empty()) return {};
  int64_t sum = 0;
  for (const auto& s : samples) sum += s.n;
  double secs = std::chrono::duration<double>(now - samples.front().t).count();
  // The floor keeps a first burst from looking fast: 6,000,000 bytes sampled one second ago give
  // 2,000,000 a second, not 6,000,000. The true span of 1 is returned beside it, so jobView leaves
  // out the time left.
  return {static_cast<double>(sum) / std::max(secs, kMinSampleSpan), secs};
}

Engine::ViewSet Engine::Impl::Views() {
  // Taken before mu is locked, so the two mutexes are not held together here.
  SpeedNow sp = speedNow();
  WallTime now = wallNow();
  ViewSet out;
  MutexLock lk(mu);
  out.jobs.reserve(jobs.size());
  // Walked backwards, so the last job in the list comes first on the page.
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) out.jobs.push_back(jobView(**it, sp, now));
  if (pending) {
    ScanView sv;
    sv.Suggested = pending->Suggested;
    sv.Date = pendingDate;
    sv.Total = static_cast<int64_t>(pending->Items.size());
    sv.Bytes = pending->Bytes;
    sv.Sections = sectionsOf(*pending);
    sv.Skipped = pending->Skipped;
    sv.Missing = pending->Missing;
    sv.Earlier = pendingEarlier;
    out.pending = std::move(sv);
  }
  out.offline = offline;
  out.notice = notice;
  return out;
}

Engine::BusyState Engine::Impl::Busy() {
  BusyState b;
  MutexLock lk(mu);
  for (const auto& j : jobs) {
    b.running |= j->State == JobState::running;
    b.paused |= j->State == JobState::paused;
    b.done |= j->State == JobState::done;
  }
  return b;
}

}  // namespace bv
