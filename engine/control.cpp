// Job control: the operations the page triggers.
#include <algorithm>

#include "engine/engine.h"
#include "service/api.h"

namespace bv {

Error Engine::Start(const Context& ctx, const std::string& title, const std::string& date,
                    const std::string& galleryID, const std::string& galleryTitle) {
  std::shared_ptr<API> client;
  std::shared_ptr<Scan> scan;
  {
    std::lock_guard lk(mu);
    client = api;
    scan = pending;
  }
  if (!client) return errNotConnected;
  if (!scan || scan->Items.empty()) return Error("There are no photos to upload in this folder.");

  auto job = std::make_shared<Job>();
  job->ID = newID();
  job->Created = wallNow();
  job->State = "running";
  if (!galleryID.empty()) {
    job->GalleryID = galleryID;
    job->Title = galleryTitle;
  } else {
    Result<Gallery> g = client->CreateGallery(ctx, title, date);
    if (g.err) return g.err;
    job->GalleryID = g.value.ID;
    job->Title = g.value.Title;
    job->Slug = g.value.Slug;
    job->IsNew = true;
  }
  {
    std::lock_guard lk(mu);
    // The scan's own lists; the scan is dropped from pending below.
    job->Items = scan->Items;
    job->Order = scan->Order;
    job->Skipped = scan->Skipped;
    jobs.push_back(job);
    pending = nullptr;
    dirty = true;
  }
  poke();
  return {};
}

void Engine::Pause(const std::string& id) {
  {
    std::lock_guard lk(mu);
    if (Job* j = find(id); j && j->State == "running") {
      j->State = "paused";
      j->PausedBy = "user";
      dirty = true;
    }
  }
  restart();
}

void Engine::Resume(const std::string& id) {
  {
    std::lock_guard lk(mu);
    if (Job* j = find(id); j && j->State == "paused") {
      j->State = "running";
      j->PausedBy.clear();
      dirty = true;
    }
  }
  poke();
}

void Engine::Retry(const std::string& id) {
  {
    std::lock_guard lk(mu);
    if (Job* j = find(id)) {
      for (auto& it : j->Items) {
        if (it->Status == "fail") {
          it->Status = "wait";
          it->Err.clear();
        }
      }
      j->State = "running";
      j->PausedBy.clear();
      j->Finished.reset();
      dirty = true;
    }
  }
  poke();
}

void Engine::Cancel(const std::string& id) {
  {
    std::lock_guard lk(mu);
    if (Job* j = find(id); j && j->State != "done") {
      j->State = "cancelled";
      j->Finished = wallNow();
      dirty = true;
    }
  }
  restart();
}

void Engine::Dismiss(const std::string& id) {
  {
    std::lock_guard lk(mu);
    std::erase_if(jobs, [&](const std::shared_ptr<Job>& j) {
      return j->ID == id && j->State != "running" && j->State != "paused";
    });
    dirty = true;
  }
  poke();
}

void Engine::restart() {
  std::shared_ptr<API> client;
  std::shared_ptr<Me> account;
  {
    std::lock_guard lk(mu);
    client = api;
    account = me;
  }
  if (client) SetAPI(std::move(client), std::move(account));
  else poke();
}

Error Engine::UpdateSettings(const Settings& s) {
  {
    std::lock_guard lk(mu);
    settings = s;
  }
  Error err = deps.folder.writeJSON("settings.json", toJSON(s));
  poke();
  return err;
}

void Engine::ClearNotice() {
  {
    std::lock_guard lk(mu);
    notice.clear();
  }
  poke();
}

bool Engine::TakeSignedOut() {
  std::lock_guard lk(mu);
  return std::exchange(signedOut, false);
}

}  // namespace bv
