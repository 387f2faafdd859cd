#include <sys/stat.h>

#include "tests/engine/flow_fixture.h"

namespace bv {
using namespace std::chrono_literals;
using Statuses = std::map<std::string, std::string>;

TEST_F(FlowTest, NewGalleryEveryPhotoStoredOnceWithItsThreeBodies) {
  photo("Smith/Getting ready/IMG_1.jpg", 80, 60);
  photo("Smith/Getting ready/IMG_2.jpg");
  photo("Smith/Ceremony/IMG_3.jpg", 40, 90);
  photo("Smith/Party/IMG_4.jpg");
  std::string id = start({folder("Smith")});
  ASSERT_TRUE(settled(id, "done"));
  // The finish callback runs just after the job is marked done.
  ASSERT_TRUE(bvtest::waitFor([&] { return finished == 1; }));
  EXPECT_EQ(svc.calls("POST /api/device/gallery"), 1);

  auto st = svc.state();
  ASSERT_EQ(st["galleries"].size(), 1u);
  EXPECT_EQ(st["galleries"][0]["title"], "Smith");
  std::vector<std::string> sections;
  for (auto& s : st["sections"]) sections.push_back(s["name"]);
  EXPECT_EQ(sections, (std::vector<std::string>{"Ceremony", "Getting ready", "Party"}));
  ASSERT_EQ(st["photos"].size(), 4u);
  std::map<std::string, nlohmann::json> uploads;
  for (auto& u : st["uploads"]) uploads[u["key"]] = u;
  std::set<std::string> names;
  for (auto& p : st["photos"]) {
    names.insert(p["filename"]);
    auto orig = uploads.at(p["key_orig"]);
    EXPECT_EQ(orig["size"], p["orig_size_bytes"]);
    EXPECT_EQ(orig["size"],
              std::filesystem::file_size(folder("Smith") + "/" +
                                         (p["filename"] == "IMG_3.jpg"   ? "Ceremony"
                                          : p["filename"] == "IMG_4.jpg" ? "Party"
                                                                         : "Getting ready") +
                                         "/" + p["filename"].get<std::string>()));
    for (const char* k : {"key_orig", "key_web", "key_thumb"}) {
      auto u = uploads.at(p[k]);
      EXPECT_EQ(u["mime"], "image/jpeg");
      EXPECT_TRUE(u["completed"].get<bool>());
    }
    EXPECT_TRUE(p["taken_at"].is_string());  // the file's modification time
  }
  EXPECT_EQ(names.size(), 4u);
  JobView v = view(id);
  EXPECT_EQ(v.Done, 4);
  EXPECT_TRUE(v.IsNew);
  EXPECT_FALSE(v.Slug.empty());
  // Storage used grows by what was stored.
  EXPECT_GT(account->Used, 0);
}

TEST_F(FlowTest, ExistingGalleryPhotosAlreadyThereAreSkipped) {
#ifdef _WIN32
  GTEST_SKIP() << "a rename that changes only the letter case keeps the old spelling on a "
                  "case-insensitive file system";
#endif
  photo("Shoot/Ceremony/IMG_0001.JPG");
  photo("Shoot/Ceremony/IMG_0002.jpg");
  std::string first = start({folder("Shoot")});
  ASSERT_TRUE(settled(first, "done"));
  std::string gallery = view(first).GalleryID;

  // Same names in another letter case, one grown by a byte, one new.
  std::filesystem::rename(folder("Shoot/Ceremony"), folder("Again/ceremony"));
  std::filesystem::rename(folder("Again/ceremony/IMG_0001.JPG"),
                          folder("Again/ceremony/img_0001.jpg"));
  std::ofstream(folder("Again/ceremony/IMG_0002.jpg"), std::ios::app) << "x";
  photo("Again/ceremony/IMG_0003.jpg");
  std::string second = start({folder("Again")}, gallery);
  ASSERT_TRUE(settled(second, "done"));
  EXPECT_EQ(svc.calls("POST /api/device/gallery"), 1);
  EXPECT_EQ(statuses(second), (Statuses{{"img_0001.jpg", "skip: already in this gallery"},
                                        {"IMG_0002.jpg", "done"},
                                        {"IMG_0003.jpg", "done"}}));
  JobView v = view(second);
  EXPECT_EQ(v.Dupes, 1);
  EXPECT_EQ(v.Total, 2);
  EXPECT_FALSE(v.IsNew);
  EXPECT_EQ(v.Slug, "");
  auto st = svc.state();
  EXPECT_EQ(st["photos"].size(), 4u);
}

// While a new gallery's sections are made, its first photo is readied but not taken; an
// existing gallery readies nothing before it is known which photos it holds.
TEST_F(FlowTest, FirstPhotosAreReadiedWhileANewGalleryIsPrepared) {
  // Whether the first photo taken since the step at from was readied before it was taken.
  auto firstReadiedAhead = [&](size_t from, std::chrono::steady_clock::time_point& takenAt) {
    std::lock_guard lk(toldMu);
    std::set<std::string> readied;
    for (size_t i = from; i < steps.size(); ++i) {
      if (steps[i].step == "prepare") readied.insert(steps[i].photo);
      if (steps[i].step != "take") continue;
      takenAt = steps[i].at;
      return readied.count(steps[i].photo) > 0;
    }
    ADD_FAILURE() << "nothing taken";
    return false;
  };
  photo("Ready/S/IMG_1.jpg");
  ASSERT_TRUE(svc.delayNext("/api/device/section", 1, 2s));
  auto started = std::chrono::steady_clock::now();
  std::string first = start({folder("Ready")});
  ASSERT_TRUE(settled(first, "done"));
  std::chrono::steady_clock::time_point takenAt;
  EXPECT_TRUE(firstReadiedAhead(0, takenAt));
  EXPECT_GE(takenAt - started, 2s) << "taken before its section was made";

  size_t from;
  {
    std::lock_guard lk(toldMu);
    from = steps.size();
  }
  photo("Ready/S/IMG_2.jpg");
  ASSERT_TRUE(svc.delayNext("/api/device/existing", 1, 1s));
  std::string second = start({folder("Ready")}, view(first).GalleryID);
  ASSERT_TRUE(settled(second, "done"));
  EXPECT_EQ(statuses(second),
            (Statuses{{"IMG_1.jpg", "skip: already in this gallery"}, {"IMG_2.jpg", "done"}}));
  EXPECT_FALSE(firstReadiedAhead(from, takenAt));
}

TEST_F(FlowTest, PreparationRefusals) {
  struct Case {
    const char* name;
    int count, status;
    std::string body;
    std::string state, pausedBy, notice;
    std::vector<std::chrono::seconds> waits;
  } cases[] = {
      {"503 three times", 3, 503, "", "done", "", "", {2s, 8s, 18s}},
      {"503 four times", 4, 503, "", "paused", "error", "Server error (503)", {2s, 8s, 18s}},
      {"404",
       1,
       404,
       R"({"error":"Gallery not found."})",
       "paused",
       "error",
       "Gallery not found.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.reset();
    dropEngine();
    size_t before = fast.asked().size();
    photo(std::string("P") + c.name + "/S/a.jpg");
    ASSERT_TRUE(svc.failNext("/api/device/section", c.count, c.status, c.body));
    std::string id = start({folder(std::string("P") + c.name)});
    ASSERT_TRUE(settled(id, c.state));
    JobView v = view(id);
    EXPECT_EQ(v.PausedBy, c.pausedBy);
    EXPECT_EQ(engine->Views().notice, c.notice);
    std::vector<std::chrono::seconds> waits;
    auto all = fast.asked();
    for (size_t i = before; i < all.size(); ++i)
      if (all[i] == 2s || all[i] == 8s || all[i] == 18s)
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(all[i]));
    EXPECT_EQ(waits, c.waits);
  }
}

// The service goes away in the middle of a call and comes back on the same address.
TEST(LostNetwork, WaitsForHealthAndCountsNoAttempt) {
  bvtest::ConfigSandbox sandbox;
  bvtest::TempDir data, photos;
  bvtest::DevServiceOptions opts;
  opts.dataDir = data.str();
  auto svc = std::make_unique<bvtest::DevService>(opts);
  ASSERT_TRUE(svc->ok()) << svc->startError();
  std::string base = svc->baseURL();
  int port = svc->port();
  auto api = NewAPI(svc->mintToken(), base);
  auto me = api->Me(Context::background());
  ASSERT_FALSE(me.err);
  std::filesystem::create_directories(photos.sub("Net/S"));
  Image img(32, 32);
  auto jpg = encodeJPEG(img, 90);
  std::ofstream(photos.sub("Net/S/a.jpg"), std::ios::binary)
      .write(reinterpret_cast<const char*>(jpg.value.data()), std::streamsize(jpg.value.size()));

  FastClock fast(1000);
  EngineDeps deps = testDeps(sandbox.folder(), &fast);
  std::mutex toldMu;
  std::vector<bool> told;
  deps.uploading = [&](bool on) {
    std::lock_guard lk(toldMu);
    told.push_back(on);
  };
  auto uploading = [&] {
    std::lock_guard lk(toldMu);
    return told;
  };
  auto engine = NewEngine(nullptr, nullptr, std::move(deps));
  engine->SetPending(std::make_shared<Scan>(ScanPaths({photos.sub("Net").string()})));
  engine->SetAPI(api, std::make_shared<Me>(me.value));
  ASSERT_TRUE(svc->delayNext("/api/device/section", 1, 2s));
  ASSERT_FALSE(engine->Start(Context::background(), "Net", "", "", ""));
  std::string id = engine->Views().jobs.at(0).ID;
  ASSERT_TRUE(bvtest::waitFor([&] { return svc->calls("POST /api/device/section") == 1; }));
  svc->crash();  // gone mid-call

  ASSERT_TRUE(bvtest::waitFor([&] { return engine->Views().offline; }));
  auto polls = [&] {
    auto asked = fast.asked();
    return std::count(asked.begin(), asked.end(), 5s);
  };
  ASSERT_TRUE(bvtest::waitFor([&] { return polls() >= 3; }));  // probing the health check
  EXPECT_EQ(engine->Views().jobs.at(0).State, "running");
  EXPECT_EQ(uploading(), (std::vector<bool>{true, false}));  // waiting is not uploading

  opts.extraArgs = {"--listen", "127.0.0.1:" + std::to_string(port)};
  svc = std::make_unique<bvtest::DevService>(opts);
  ASSERT_TRUE(svc->ok()) << svc->startError();
  ASSERT_TRUE(bvtest::waitFor([&] { return engine->Views().jobs.at(0).State == "done"; }, 30s));
  EXPECT_FALSE(engine->Views().offline);
  EXPECT_EQ(uploading(), (std::vector<bool>{true, false, true, false}));
  auto asked = fast.asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 2s), 0);  // a lost network is no attempt
  auto st = svc->state();
  EXPECT_EQ(st["photos"].size(), 1u);
  EXPECT_EQ(st["sections"].size(), 1u);
}

TEST_F(FlowTest, QuotaAndSignOutPauseTheJobAndPutThePhotoBack) {
  struct Case {
    int status;
    std::string pausedBy;
    bool signedOut;
  } cases[] = {{402, "quota", false}, {401, "signedout", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The last case's job is stored as done: a new engine must not run it again.
    if (engine) {
      ASSERT_FALSE(engine->Flush());
    }
    svc.reset();
    dropEngine();
    std::string dir = "Q" + std::to_string(c.status);
    for (int i = 0; i < 8; ++i) photo(dir + "/S/IMG_" + std::to_string(i) + ".jpg");
    ASSERT_TRUE(svc.failNext("/api/device/upload-url", 1, c.status));
    std::string id = start({folder(dir)});
    ASSERT_TRUE(settled(id, "paused"));
    JobView v = view(id);
    EXPECT_EQ(v.PausedBy, c.pausedBy);
    EXPECT_EQ(v.Failed, 0);
    EXPECT_LT(v.Done, 8);
    EXPECT_EQ(engine->TakeSignedOut(), c.signedOut);
    EXPECT_FALSE(engine->TakeSignedOut());
    // Resumed, the rest goes up.
    engine->Resume(id);
    ASSERT_TRUE(settled(id, "done"));
    EXPECT_EQ(view(id).Done, 8);
  }
}

TEST_F(FlowTest, StorageRefusalsAndDroppedBodies) {
  // Each of the three bodies is refused four times: four attempts each, then the photo fails.
  photo("St/S/refused.jpg");
  ASSERT_TRUE(svc.failNext("/storage/*", 12, 403));
  std::string id = start({folder("St")});
  ASSERT_TRUE(settled(id, "done"));
  EXPECT_EQ(statuses(id), (Statuses{{"refused.jpg", "fail: Storage refused the file (403)"}}));
  EXPECT_EQ(svc.calls("PUT /storage/*"), 12);
  EXPECT_EQ(asked(2s), 3);
  EXPECT_EQ(asked(18s), 3);

  // A connection dropped in the middle of a body: the body goes again, whole.
  svc.reset();
  std::string big = photo("Drop/S/big.jpg", 1200, 900);
  ASSERT_TRUE(svc.dropNext("/storage/*", 1, true));
  std::string second = start({folder("Drop")});
  ASSERT_TRUE(settled(second, "done"));
  EXPECT_EQ(statuses(second), (Statuses{{"big.jpg", "done"}}));
  EXPECT_EQ(svc.calls("PUT /storage/*"), 4);
  auto st = svc.state();
  for (auto& u : st["uploads"])
    if (u["key"].get<std::string>().find("/orig/") != std::string::npos &&
        u["completed"].get<bool>()) {
      EXPECT_EQ(u["size"], std::filesystem::file_size(big));
    }
}

// A photo replaced by a FIFO or a folder after the scan fails at once; the job does not wait.
TEST_F(FlowTest, SpecialFilesFailWithoutWaiting) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs";
#else
  photo("Special/S/good.jpg");
  std::string fifo = photo("Special/S/fifo.jpg");
  std::string dir = photo("Special/S/dir.jpg");
  if (!engine) makeEngine();
  engine->SetPending(std::make_shared<Scan>(ScanPaths({folder("Special")})));
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::remove(dir);
  std::filesystem::create_directory(dir);
  engine->SetAPI(api, account);
  ASSERT_FALSE(engine->Start(Context::background(), "Special", "", "", ""));
  std::string id = engine->Views().jobs.at(0).ID;
  ASSERT_TRUE(settled(id, "done"));
  EXPECT_EQ(statuses(id),
            (Statuses{{"dir.jpg", "fail: not a regular file (a folder, pipe or device)"},
                      {"fifo.jpg", "fail: not a regular file (a folder, pipe or device)"},
                      {"good.jpg", "done"}}));
#endif
}

// A transfer that always breaks while the service stays healthy (a proxy that resets large
// bodies) counts its attempts: the photo fails after four, and the engine never goes offline.
TEST_F(FlowTest, ResetOnAHealthyServiceCountsAttempts) {
  photo("Reset/S/cut.jpg");
  ASSERT_TRUE(svc.resetNext("/storage/*", 12, "PUT"));
  std::string id = start({folder("Reset")});
  ASSERT_TRUE(settled(id, "done"));
  EXPECT_EQ(statuses(id), (Statuses{{"cut.jpg", "fail: no internet connection"}}));
  EXPECT_EQ(svc.calls("PUT /storage/*"), 12);
  EXPECT_EQ(asked(2s), 3);
  EXPECT_EQ(asked(18s), 3);
  EXPECT_EQ(asked(5s), 0);  // no wait for the network
  EXPECT_FALSE(engine->Views().offline);
  EXPECT_TRUE(svc.state()["photos"].empty());
}

TEST_F(FlowTest, BadFilesFailWithTheirMessageAndThePassGoesOn) {
  photo("Bad/S/good.jpg");
  std::string gone = photo("Bad/S/gone.jpg");
  write("Bad/S/png.jpg", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
  write("Bad/S/broken.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, 'x'));
  write("Bad/S/tiny.jpg", "\xFF\xD8");
  if (!engine) makeEngine();
  engine->SetPending(std::make_shared<Scan>(ScanPaths({folder("Bad")})));
  std::filesystem::remove(gone);
  engine->SetAPI(api, account);
  ASSERT_FALSE(engine->Start(Context::background(), "Bad", "", "", ""));
  std::string id = engine->Views().jobs.at(0).ID;
  ASSERT_TRUE(settled(id, "done"));
  auto s = statuses(id);
  EXPECT_EQ(s["good.jpg"], "done");
  EXPECT_EQ(s["gone.jpg"], "fail: file not found (moved or deleted?)");
  EXPECT_EQ(s["png.jpg"], "fail: not a real JPG photo");
  EXPECT_EQ(s["tiny.jpg"], "fail: not a real JPG photo");
  EXPECT_EQ(s["broken.jpg"].rfind("fail: could not read this photo (", 0), 0u) << s["broken.jpg"];
  EXPECT_EQ(view(id).Failed, 4);

  // Mended and retried, the failed photos go up.
  photo("Bad/S/gone.jpg");
  photo("Bad/S/png.jpg");
  engine->Retry(id);
  ASSERT_TRUE(settled(id, "done"));
  s = statuses(id);
  EXPECT_EQ(s["gone.jpg"], "done");
  EXPECT_EQ(s["png.jpg"], "done");
  // The finish callback runs just after the job is marked done.
  ASSERT_TRUE(bvtest::waitFor([&] { return finished == 2; }));
}

TEST_F(FlowTest, PauseCancelAndOldestJobFirst) {
  for (int i = 0; i < 6; ++i) photo("A/S/IMG_" + std::to_string(i) + ".jpg");
  for (int i = 0; i < 3; ++i) photo("B/S/IMG_" + std::to_string(i) + ".jpg");
  ASSERT_TRUE(svc.delayNext("/storage/*", 1000, 30ms));
  std::string a = start({folder("A")});
  std::string b = start({folder("B")});
  ASSERT_TRUE(bvtest::waitFor([&] { return anyBusy(a); }));
  engine->Pause(a);
  ASSERT_TRUE(settled(a, "paused"));
  EXPECT_EQ(view(a).PausedBy, "user");
  for (auto& [name, st] : statuses(a)) EXPECT_TRUE(st == "wait" || st == "done") << name << st;
  // With the older one paused, the younger runs.
  ASSERT_TRUE(settled(b, "done"));
  engine->Resume(a);
  ASSERT_TRUE(settled(a, "done"));
  EXPECT_EQ(view(a).Done, 6);
  // The finish callback runs just after the job is marked done.
  ASSERT_TRUE(bvtest::waitFor([&] { return finished == 2; }));

  // Cancel stops a running job for good; a done job cannot be cancelled.
  for (int i = 0; i < 4; ++i) photo("C/S/IMG_" + std::to_string(i) + ".jpg");
  std::string c = start({folder("C")});
  ASSERT_TRUE(bvtest::waitFor([&] { return anyBusy(c); }));
  engine->Cancel(c);
  ASSERT_TRUE(settled(c, "cancelled"));
  engine->Cancel(a);
  EXPECT_EQ(view(a).State, "done");
  engine->Dismiss(c);
  engine->Dismiss(a);
  EXPECT_EQ(engine->Views().jobs.size(), 1u);
}

TEST_F(FlowTest, PhotosReadiedAheadStayWaitingUntilTheirTurn) {
  for (int i = 0; i < 12; ++i) photo("Ahead/S/IMG_" + std::to_string(i) + ".jpg");
  ASSERT_TRUE(svc.delayNext("/storage/*", 1000, 25ms));
  std::string id = start({folder("Ahead")});
  auto count = [&](const std::string& status) {
    int n = 0;
    for (auto& [name, st] : statuses(id)) n += st == status;
    return n;
  };
  // While photos upload, each worker readies its next one, which stays "wait" until the worker
  // takes it.
  std::set<std::string> early;
  ASSERT_TRUE(bvtest::waitFor([&] {
    auto now = statuses(id);
    auto taken = takenNames();
    for (auto& [name, st] : now)
      if (st == "busy" && !taken.count(name)) early.insert(name);
    return view(id).Done >= 4;
  }));
  EXPECT_TRUE(early.empty()) << *early.begin() << " was busy before its turn";

  // Paused with readied photos pending: none is left busy, none registered beyond the done ones.
  engine->Pause(id);
  ASSERT_TRUE(settled(id, "paused"));
  EXPECT_EQ(count("wait") + count("done"), 12);
  EXPECT_EQ(svc.state()["photos"].size(), size_t(count("done")));

  engine->Resume(id);
  ASSERT_TRUE(settled(id, "done"));
  auto st = svc.state();
  std::map<std::string, nlohmann::json> uploads;
  for (auto& u : st["uploads"]) uploads[u["key"]] = u;
  std::set<std::string> names;
  for (auto& p : st["photos"]) {
    names.insert(p["filename"]);
    for (const char* k : {"key_orig", "key_web", "key_thumb"})
      EXPECT_TRUE(uploads.at(p[k])["completed"].get<bool>()) << p[k];
  }
  EXPECT_EQ(st["photos"].size(), 12u);
  EXPECT_EQ(names.size(), 12u);
}

TEST_F(FlowTest, TellsWhileUploadingAndNotWhilePausedOrDone) {
  for (int i = 0; i < 6; ++i) photo("A/S/IMG_" + std::to_string(i) + ".jpg");
  ASSERT_TRUE(svc.delayNext("/storage/*", 1000, 30ms));
  std::string a = start({folder("A")});
  ASSERT_TRUE(bvtest::waitFor([&] { return anyBusy(a); }));
  engine->Pause(a);
  ASSERT_TRUE(settled(a, "paused"));
  EXPECT_EQ(uploading(), (std::vector<bool>{true, false}));
  engine->Resume(a);
  ASSERT_TRUE(settled(a, "done"));
  EXPECT_EQ(uploading(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(FlowTest, TwoRunningJobsRunOldestFirst) {
  for (int i = 0; i < 4; ++i) photo("Old/S/o" + std::to_string(i) + ".jpg");
  for (int i = 0; i < 4; ++i) photo("New/S/n" + std::to_string(i) + ".jpg");
  // The older job's preparation is slow, so both are waiting to run.
  ASSERT_TRUE(svc.delayNext("/api/device/section", 1, 200ms));
  std::string older = start({folder("Old")});
  std::string newer = start({folder("New")});
  ASSERT_TRUE(settled(newer, "done"));
  ASSERT_TRUE(settled(older, "done"));
  // Registration order: every photo of the older job before any of the younger.
  std::vector<char> order;
  auto st = svc.state();
  for (auto& p : st["photos"]) order.push_back(p["filename"].get<std::string>()[0]);
  EXPECT_EQ(std::string(order.begin(), order.end()), "oooonnnn");
}

TEST_F(FlowTest, SlowWhenBusyRunsOnePhotoAtATime) {
  for (int i = 0; i < 12; ++i) photo("Slow/S/IMG_" + std::to_string(i) + ".jpg");
  ASSERT_TRUE(svc.delayNext("/storage/*", 1000, 20ms));
  makeEngine();
  ASSERT_FALSE(engine->UpdateSettings(Settings{true, true, true}));
  busy = true;
  std::string id = start({folder("Slow")});
  auto inFlight = [&] {
    int n = 0;
    for (auto& [name, st] : statuses(id)) n += st == "busy";
    return n;
  };
  int most = 0;
  for (int i = 0; i < 200 && view(id).Done < 3; ++i) {
    most = std::max(most, inFlight());
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(most, 1);
  busy = false;
  ASSERT_TRUE(bvtest::waitFor([&] { return inFlight() > 1; }));
  ASSERT_TRUE(settled(id, "done"));
}

TEST_F(FlowTest, RestartFinishesTheJobWithNothingMissing) {
  for (int i = 0; i < 10; ++i) photo("R/S/IMG_" + std::to_string(i) + ".jpg");
  ASSERT_TRUE(svc.delayNext("/storage/*", 1000, 15ms));
  std::string id = start({folder("R")});
  ASSERT_TRUE(bvtest::waitFor([&] { return view(id).Done >= 3; }));
  engine.reset();  // as if the process ended: no save at exit
  svc.reset();
  makeEngine();
  engine->SetAPI(api, account);
  ASSERT_TRUE(settled(id, "done"));
  std::map<std::string, int> copies;
  auto st = svc.state();
  for (auto& p : st["photos"]) copies[p["filename"]]++;
  EXPECT_EQ(copies.size(), 10u);  // none missing
  int twice = 0;
  for (auto& [name, n] : copies) twice += n > 1;
  RecordProperty("photos_stored_twice", twice);
  // Only the photos in flight at the end (four workers) and those done since the last save.
  EXPECT_LE(twice, 8);
}

// A job saved with photos still in flight (busy), as a killed program leaves it: the photos the
// gallery holds already are done without a second copy; when the gallery cannot be asked they go
// out again as before.
TEST_F(FlowTest, AfterAnUncleanStopPhotosInFlightAreLookedUpFirst) {
  struct Case {
    const char* name;
    int refusals;  // answers 404 to the existing-photos call
    int copiesOfInFlight;
  } cases[] = {{"looked up", 0, 1}, {"lookup refused", 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dropEngine();
    std::string root = std::string("U ") + c.name;
    photo(root + "/A/IMG_1.jpg");
    photo(root + "/A/IMG_2.jpg");
    photo(root + "/B/IMG_3.jpg");
    std::string id = start({folder(root)});
    ASSERT_TRUE(settled(id, "done"));
    std::string gallery = view(id).GalleryID;
    ASSERT_FALSE(engine->Stop());  // a clean end: jobs.json alone holds the list
    dropEngine();

    // IMG_1 and IMG_3 were registered but stored as busy; IMG_4 was in flight, not registered.
    std::string later = photo(root + "/B/IMG_4.jpg");
    std::string file = sandbox.folder().file("jobs.json");
    nlohmann::json jobs = nlohmann::json::parse(std::ifstream(file));
    for (auto& j : jobs) {
      if (j["id"] != id) continue;
      j["state"] = "running";
      j.erase("finished");
      for (auto& it : j["items"])
        if (it["name"] != "IMG_2.jpg") it["status"] = "busy";
      auto extra = j["items"][0];
      extra["path"] = later, extra["name"] = "IMG_4.jpg", extra["section"] = "B";
      extra["size"] = std::filesystem::file_size(later);
      j["items"].push_back(extra);
    }
    std::ofstream(file, std::ios::trunc) << jobs.dump();
    if (c.refusals) {
      ASSERT_TRUE(svc.failNext("/api/device/existing", c.refusals, 404));
    }

    makeEngine();
    engine->SetAPI(api, account);
    connected = true;
    ASSERT_TRUE(settled(id, "done"));
    EXPECT_EQ(statuses(id), (Statuses{{"IMG_1.jpg", "done"},
                                      {"IMG_2.jpg", "done"},
                                      {"IMG_3.jpg", "done"},
                                      {"IMG_4.jpg", "done"}}));
    std::map<std::string, int> copies;
    auto st = svc.state();
    for (auto& p : st["photos"])
      if (p["gallery_id"] == gallery) copies[p["filename"]]++;
    int n = c.copiesOfInFlight;
    EXPECT_EQ(copies, (std::map<std::string, int>{
                          {"IMG_1.jpg", n}, {"IMG_2.jpg", 1}, {"IMG_3.jpg", n}, {"IMG_4.jpg", 1}}));
  }
}

}  // namespace bv
