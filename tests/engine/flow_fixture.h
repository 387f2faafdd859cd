// An engine against a real stand-in service, with fast waits and photos made on the spot.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/engine.h"
#include "engine/store.h"
#include "photos/codecs/encode.h"
#include "service/api.h"
#include "tests/engine/engine_access.h"
#include "tests/support/config_sandbox.h"
#include "tests/support/devservice_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace bv {

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.ok()) << svc.startError();
    token = svc.mintToken();
    ASSERT_FALSE(token.empty());
    api = NewAPI(token, svc.baseURL());
    api->probeLimit = std::chrono::milliseconds(500);
    auto me = api->Me(Context::background());
    ASSERT_FALSE(me.err) << me.err.text();
    account = std::make_shared<Me>(me.value);
  }
  // The callbacks capture this and the engine holds a pointer to fast, so the engine ends before
  // any member is destroyed.
  void TearDown() override { engine.reset(); }
  // Drops the engine once its list is written, so that the next engine of the same folder does
  // not take up a job again from an older save.
  void dropEngine() {
    if (engine) {
      EXPECT_FALSE(engine->Flush());
    }
    engine.reset();
  }

  // A real JPEG of w×h with a gradient, at folder/rel.
  std::string photo(const std::string& rel, int w = 64, int h = 48) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = img.row(y) + x * 4;
        // Red runs with x and green with y: at w = 64, x = 32 gives 32 * 255 / 64 = 127. Blue
        // depends only on the length of rel, so IMG_1.jpg and IMG_2.jpg in one folder get the same
        // pixels at the same size.
        p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = uint8_t(rel.size() * 7);
        p[3] = 255;
      }
    auto jpg = encodeJPEG(img, 90);
    EXPECT_FALSE(jpg.err);
    return write(rel, std::string(jpg.value.begin(), jpg.value.end()));
  }
  std::string write(const std::string& rel, const std::string& bytes) {
    auto p = photos.sub(rel);
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned. An existing file is replaced.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string folder(const std::string& rel) { return photos.sub(rel).string(); }

  // Call dropEngine() first if an engine exists: the assignment below builds the new one before it
  // destroys the old.
  void makeEngine() {
    connected = false;
    EngineDeps deps = testDeps(sandbox.folder(), &fast);
    deps.userBusy = [this] { return busy.load(); };
    deps.trace = [this](const TraceStep& s) {
      std::string_view step(s.step);
      if (!s.begin || (step != "take" && step != "prepare")) return;
      std::string name = std::filesystem::path(s.photo).filename().string();
      std::lock_guard lk(toldMu);
      // The time is read under the lock, so times never decrease along steps.
      steps.push_back({std::string(step), name, std::chrono::steady_clock::now()});
      if (step == "take") taken.insert(name);
    };
    deps.uploading = [this](bool on) {
      std::lock_guard lk(toldMu);
      told.push_back(on);
    };
    engine = NewEngine([this] { ++changes; }, [this](const Job&) { ++finished; }, std::move(deps));
  }
  // Starts a job of paths into a new gallery (or the given one); returns its id.
  std::string start(const std::vector<std::string>& paths, const std::string& galleryID = "") {
    if (!engine) makeEngine();
    engine->SetPending(std::make_shared<Scan>(ScanPaths(paths)));
    // SetAPI runs once per engine here; a test that connects the engine itself sets connected to
    // skip it.
    if (!connected) engine->SetAPI(api, account);
    connected = true;
    Error err = galleryID.empty()
                    ? engine->Start(Context::background(), "Smith", "2026-06-20", "", "")
                    : engine->Start(Context::background(), "", "", galleryID, "Existing");
    EXPECT_FALSE(err) << err.text();
    // Relies on Views() listing the newest job first.
    return engine->Views().jobs.at(0).ID;
  }
  JobView view(const std::string& id) {
    for (auto& v : engine->Views().jobs)
      if (v.ID == id) return v;
    ADD_FAILURE() << "no job " << id;
    return {};
  }
  ::testing::AssertionResult settled(const std::string& id, const std::string& state) {
    // The state can change while workers still hold photos, so both conditions must be met.
    if (bvtest::waitFor([&] { return view(id).State == state && !anyBusy(id); },
                        std::chrono::seconds(60)))
      return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure() << "job " << view(id).State << "/" << view(id).PausedBy;
    for (auto& [name, st] : statuses(id)) r << ", " << name << " " << st;
    return r;
  }
  bool anyBusy(const std::string& id) {
    // jobs() takes no lock itself; the caller must hold this mutex while it walks the list.
    MutexLock lk(EngineTest::mu(*engine));
    for (auto& j : EngineTest::jobs(*engine))
      if (j->ID == id)
        for (auto& it : j->Items)
          if (it->Status == ItemStatus::busy) return true;
    return false;
  }
  int busyIn(const std::string& id) {
    int n = 0;
    for (auto& [name, st] : statuses(id)) n += st == "busy";
    return n;
  }
  std::map<std::string, std::string> statuses(const std::string& id) {
    std::map<std::string, std::string> out;
    MutexLock lk(EngineTest::mu(*engine));
    for (auto& j : EngineTest::jobs(*engine))
      if (j->ID == id)
        for (auto& it : j->Items)
          out[it->Name] = std::string(statusWord(*it)) + (it->Err.empty() ? "" : ": " + it->Err);
    return out;
  }
  // Counts over the whole test, across engines, because fast outlives them.
  int64_t asked(std::chrono::seconds d) {
    int64_t n = 0;
    for (auto a : fast.asked()) n += a == d;
    return n;
  }

  bvtest::ConfigSandbox sandbox;
  bvtest::DevService svc;
  bvtest::TempDir photos;
  FastClock fast{1000};
  std::atomic<bool> busy{false};
  std::atomic<int> changes{0}, finished{0};
  // What the engine told of uploading, in order.
  std::vector<bool> uploading() {
    std::lock_guard lk(toldMu);
    return told;
  }
  // Names of the photos a worker took, in no order.
  std::set<std::string> takenNames() {
    std::lock_guard lk(toldMu);
    return taken;
  }
  std::mutex toldMu;
  std::vector<bool> told;
  // A photo taken again after a resume appears once here but twice in steps.
  std::set<std::string> taken;
  struct Step {
    std::string step, photo;  // "take" or "prepare" (begun), and the photo's file name
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Step> steps;
  std::string token;
  std::shared_ptr<API> api;
  std::shared_ptr<Me> account;
  std::unique_ptr<Engine> engine;
  bool connected = false;
};

}  // namespace bv
