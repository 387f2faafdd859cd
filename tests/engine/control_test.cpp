// Job control against the real stand-in: restarts, concurrent starts and random control.
#include <future>
#include <random>
#include <thread>

#include "tests/engine/flow_fixture.h"

namespace bv {
using namespace std::chrono_literals;

namespace {

std::map<std::string, int> storedCopies(bvtest::DevService& svc) {
  std::map<std::string, int> copies;
  auto st = svc.state();
  for (auto& p : st["photos"]) copies[p["filename"].get<std::string>()]++;
  return copies;
}

}  // namespace

// The run loop's idle wait ends at its token's deadline, also when nothing is sent.
TEST(WakeSignal, EndsAtTheDeadline) {
  auto wake = std::make_shared<WakeSignal>();
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 30ms);
  auto result = std::make_shared<std::promise<bool>>();
  std::thread([wake, result, c = ctx] { result->set_value(wake->wait(c, 1h)); }).detach();
  auto got = result->get_future();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready) << "the wait hangs";
  EXPECT_FALSE(got.get());
  wake->send();
  EXPECT_TRUE(wake->wait(Context::background(), 1h));
}

// A restart waits for the old pass to end before the new one starts: never more photos in
// flight than the workers of one pass hold, even while renditions are slow to finish.
TEST_F(FlowTest, RestartWaitsForTheOldPass) {
  for (int i = 0; i < 8; ++i) photo("Big/S/IMG_" + std::to_string(i) + ".jpg", 2400, 1600);
  photo("Queued/S/q.jpg");
  makeEngine();
  std::string big = start({folder("Big")});
  std::string queued = start({folder("Queued")});
  int most = 0, widest = 0;
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(bvtest::waitFor([&] { return busyIn(big) > 0 || view(big).State == "done"; }));
    engine->Pause(queued);  // restarts the loop; the big job runs on
    for (int i = 0; i < 20; ++i) {
      widest = std::max(widest, EngineTest::inFlightLimit(*engine));
      most = std::max(most, busyIn(big));
      widest = std::max(widest, EngineTest::inFlightLimit(*engine));
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_LE(most, EngineTest::onePassBusy(widest));
  engine->Resume(queued);
  ASSERT_TRUE(settled(big, "done"));
  ASSERT_TRUE(settled(queued, "done"));
  for (auto& [name, n] : storedCopies(svc)) EXPECT_EQ(n, 1) << name;
}

// Pause, cancel, resume, retry and dismiss at random while three jobs upload. One pass of the
// run loop runs at a time, so no photo is stored twice and a key is never sent twice; a job
// that ends done has every photo stored once.
TEST_F(FlowTest, RandomControlDuringUploadsStoresEachPhotoOnce) {
  constexpr int kJobs = 3, kPhotos = 6, kOps = 1000;
  std::vector<std::string> ids;
  std::map<std::string, std::string> jobOf;  // file name -> job id
  makeEngine();
  for (int j = 0; j < kJobs; ++j) {
    std::string dir = "R" + std::to_string(j);
    for (int i = 0; i < kPhotos; ++i)
      photo(dir + "/S/IMG_" + std::to_string(j) + "_" + std::to_string(i) + ".jpg");
    ids.push_back(start({folder(dir)}));
    for (int i = 0; i < kPhotos; ++i)
      jobOf["IMG_" + std::to_string(j) + "_" + std::to_string(i) + ".jpg"] = ids.back();
  }
  ASSERT_TRUE(svc.setBandwidth(200'000));  // keeps bodies in flight while the control goes on

  std::mt19937 rng(20261219);
  int restarts = 0, most = 0, widest = 0;
  for (int op = 0; op < kOps; ++op) {
    const std::string& id = ids[rng() % kJobs];
    unsigned pick = rng() % 100;
    if (pick < 35)
      engine->Pause(id), ++restarts;
    else if (pick < 65)
      engine->Resume(id);
    else if (pick < 75)
      engine->Cancel(id), ++restarts;
    else if (pick < 99)
      engine->Retry(id);
    else
      engine->Dismiss(id);
    if (rng() % 2) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    widest = std::max(widest, EngineTest::inFlightLimit(*engine));
    int busy = 0;
    for (auto& id : ids) busy += busyIn(id);
    most = std::max(most, busy);
    widest = std::max(widest, EngineTest::inFlightLimit(*engine));
  }
  EXPECT_LE(most, EngineTest::onePassBusy(widest));  // one pass at a time

  ASSERT_TRUE(svc.setBandwidth(0));
  std::set<std::string> kept;
  for (auto& v : engine->Views().jobs) kept.insert(v.ID);
  for (auto& id : kept) engine->Retry(id);
  for (auto& id : kept) ASSERT_TRUE(settled(id, "done"));

  auto copies = storedCopies(svc);
  for (auto& [name, job] : jobOf) {
    if (kept.count(job))
      EXPECT_EQ(copies[name], 1) << name;
    else
      EXPECT_LE(copies[name], 1) << name;
  }
  auto st = svc.state();
  // Every storage link gets one PUT at most: an interrupted photo starts again under new keys.
  EXPECT_LE(svc.calls("PUT /storage/*"), int64_t(st["uploads"].size()));
  // Only photos in flight at a restart (one pass's) are sent again.
  EXPECT_LE(svc.calls("PUT /storage/*"),
            3 * (kJobs * kPhotos + EngineTest::onePassBusy(widest) * restarts));
  RecordProperty("restarts", restarts);
}

// A second Start finds nothing pending; the first one's job owns the scan's photos.
TEST_F(FlowTest, ConcurrentStartsMakeOneJob) {
  for (int i = 0; i < 4; ++i) photo("Twice/S/IMG_" + std::to_string(i) + ".jpg");
  makeEngine();
  engine->SetPending(std::make_shared<Scan>(ScanPaths({folder("Twice")})));
  engine->SetAPI(api, account);
  connected = true;
  ASSERT_TRUE(svc.delayNext("/api/device/gallery", 2, 100ms));
  Error errs[2];
  std::thread other([&] { errs[1] = engine->Start(Context::background(), "A", "", "", ""); });
  errs[0] = engine->Start(Context::background(), "B", "", "", "");
  other.join();
  EXPECT_NE(bool(errs[0]), bool(errs[1]));
  for (const Error& e : errs) {
    if (e) {
      EXPECT_EQ(e.text(), "There are no photos to upload in this folder.");
    }
  }
  ASSERT_EQ(engine->Views().jobs.size(), 1u);
  std::string id = engine->Views().jobs[0].ID;
  ASSERT_TRUE(settled(id, "done"));
  EXPECT_EQ(svc.calls("POST /api/device/gallery"), 1);
  EXPECT_EQ(svc.state()["photos"].size(), 4u);
}

// A folder dropped while the gallery is made becomes the pending scan; a failed Start puts its
// own scan back unless a newer one arrived.
TEST_F(FlowTest, StartKeepsAScanDroppedMeanwhile) {
  photo("First/S/a.jpg");
  photo("Second/S/b.jpg");
  makeEngine();
  engine->SetAPI(api, account);
  connected = true;
  auto first = std::make_shared<Scan>(ScanPaths({folder("First")}));
  auto second = std::make_shared<Scan>(ScanPaths({folder("Second")}));

  // A failure with nothing new pending: the scan is pending again.
  engine->SetPending(first);
  ASSERT_TRUE(svc.failNext("/api/device/gallery", 1, 400, R"({"error":"bad title"})"));
  Error err = engine->Start(Context::background(), "", "", "", "");
  EXPECT_EQ(err.text(), "bad title");
  ASSERT_TRUE(engine->Views().pending);
  EXPECT_EQ(engine->Views().pending->Total, 1);

  // A drop while the gallery is being made stays pending after the job is made.
  ASSERT_TRUE(svc.delayNext("/api/device/gallery", 1, 300ms));
  std::thread drop([&] {
    ASSERT_TRUE(bvtest::waitFor([&] { return svc.calls("POST /api/device/gallery") == 2; }));
    engine->SetPending(second);
  });
  ASSERT_FALSE(engine->Start(Context::background(), "One", "", "", ""));
  drop.join();
  auto vs = engine->Views();
  ASSERT_EQ(vs.jobs.size(), 1u);
  ASSERT_TRUE(vs.pending);
  ASSERT_TRUE(settled(vs.jobs[0].ID, "done"));
  EXPECT_EQ(storedCopies(svc), (std::map<std::string, int>{{"a.jpg", 1}}));
  // And the kept one can be started.
  ASSERT_FALSE(engine->Start(Context::background(), "Two", "", "", ""));
  ASSERT_TRUE(settled(engine->Views().jobs[0].ID, "done"));
  EXPECT_EQ(storedCopies(svc), (std::map<std::string, int>{{"a.jpg", 1}, {"b.jpg", 1}}));
}

}  // namespace bv
