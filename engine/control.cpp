// Job control: the operations the page triggers.
#include <algorithm>

#include "engine/internal.h"
#include "service/api.h"

namespace bv {

// Turns the pending scan into a job. With a galleryID it adds to that gallery; without one it
// creates a gallery first.
Error Engine::Impl::Start(const Context& ctx, const std::string& title, const std::string& date,
                          const std::string& galleryID, const std::string& galleryTitle) {
  std::shared_ptr<API> client;
  std::shared_ptr<Scan> scan;
  {
    MutexLock lk(mu);
    if (!api) return errNotConnected;
    if (!pending || pending->Items.empty())
      return Error("There are no photos to upload in this folder.");
    // Both pointers are taken under the lock, so the request below can run without it and still
    // keep its client and scan alive.
    client = api;
    scan = std::exchange(pending, nullptr);  // a second Start finds nothing pending
  }
  poke();

  auto job = std::make_shared<Job>();
  job->ID = newID();
  job->Created = wallNow();
  job->State = JobState::running;
  if (!galleryID.empty()) {
    job->GalleryID = galleryID;
    job->Title = galleryTitle;
  } else {
    Result<Gallery> g = client->CreateGallery(ctx, title, date);
    if (g.err) {
      {
        MutexLock lk(mu);
        // After a failed creation the scan goes back, so Start can be tried again without a new
        // scan.
        if (!pending) pending = scan;  // unless a newer scan arrived meanwhile
      }
      poke();
      return g.err;
    }
    job->GalleryID = g.value.ID;
    job->Title = g.value.Title;
    job->Slug = g.value.Slug;
    job->IsNew = true;
  }
  // The job's own items: the scan may be shown or started again.
  job->Items.reserve(scan->Items.size());
  // Copies each item, not just its pointer, so the job's progress doesn't show up in the scan.
  for (const auto& it : scan->Items) job->Items.push_back(std::make_shared<Item>(*it));
  job->Order = scan->Order;
  job->Skipped = scan->Skipped;
  {
    MutexLock lk(mu);
    // The job joins the list only once it is filled, so whoever holds mu never sees half of one.
    jobs.push_back(job);
    dirty = true;
  }
  poke();
  return {};
}

void Engine::Impl::Pause(const std::string& id) {
  {
    MutexLock lk(mu);
    // Any state but running is left alone, so a finished or cancelled job can't become paused.
    if (Job* j = find(id); j && j->State == JobState::running) {
      j->State = JobState::paused;
      j->PausedBy = PauseReason::user;
      dirty = true;
    }
  }
  restart();
}

void Engine::Impl::Resume(const std::string& id) {
  {
    MutexLock lk(mu);
    if (Job* j = find(id); j && j->State == JobState::paused) {
      j->State = JobState::running;
      j->PausedBy = PauseReason::none;
      dirty = true;
    }
  }
  poke();
}

void Engine::Impl::Retry(const std::string& id) {
  {
    MutexLock lk(mu);
    if (Job* j = find(id)) {
      // Only failed items go back to waiting; the rest keep their status. The job is set running
      // from whatever state it had, so Retry also revives a done or cancelled one, and its finish
      // time is cleared.
      for (auto& it : j->Items) {
        if (it->Status == ItemStatus::fail) {
          it->Status = ItemStatus::wait;
          it->Err.clear();
          it->Lasting = false;
        }
      }
      j->State = JobState::running;
      j->PausedBy = PauseReason::none;
      j->Finished.reset();
      dirty = true;
    }
  }
  poke();
}

void Engine::Impl::Cancel(const std::string& id) {
  {
    MutexLock lk(mu);
    if (Job* j = find(id); j && j->State != JobState::done) {
      j->State = JobState::cancelled;
      j->Finished = wallNow();
      dirty = true;
    }
  }
  restart();
}

void Engine::Impl::Dismiss(const std::string& id) {
  {
    MutexLock lk(mu);
    // Running and paused jobs stay listed; they must finish or be cancelled before they can be
    // dismissed.
    std::erase_if(jobs, [&](const std::shared_ptr<Job>& j) {
      return j->ID == id && j->State != JobState::running && j->State != JobState::paused;
    });
    dirty = true;
  }
  poke();
}

Error Engine::Impl::UpdateSettings(const Settings& s) {
  {
    MutexLock lk(mu);
    // New settings apply in memory before they are written, and the file is written outside the
    // lock. If writing fails, the error is returned but the new settings stay in force.
    settings = s;
  }
  applyLimit(s);
  Error err = deps.folder.writeJSON("settings.json", toJSON(s));
  poke();
  return err;
}

void Engine::Impl::ClearNotice() {
  {
    MutexLock lk(mu);
    notice.clear();
  }
  poke();
}

bool Engine::Impl::TakeSignedOut() {
  MutexLock lk(mu);
  // Reads and clears in one step, so one sign-out is reported to one caller.
  return std::exchange(signedOut, false);
}

}  // namespace bv
