#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/store.h"
#include "tests/engine/engine_access.h"
#include "tests/support/config_sandbox.h"

namespace bv {
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

std::shared_ptr<Item> item(std::string section, std::string status, int64_t size = 100) {
  auto it = std::make_shared<Item>();
  it->Name = "f" + std::to_string(size) + ".jpg";
  it->Section = std::move(section);
  it->Size = size;
  setStatusWord(*it, status);
  return it;
}

std::shared_ptr<Job> job(std::string id, std::string state,
                         std::vector<std::shared_ptr<Item>> items) {
  auto j = std::make_shared<Job>();
  j->ID = std::move(id);
  setStateWord(*j, state);
  j->Items = std::move(items);
  j->Created = wallNow();
  return j;
}

void add(Engine& e, std::shared_ptr<Job> j) {
  MutexLock lk(EngineTest::mu(e));
  EngineTest::jobs(e).push_back(std::move(j));
}

}  // namespace

TEST(SectionsOf, OrderFirstCaseInsensitiveAndOnlyCounted) {
  std::vector<std::shared_ptr<Item>> items = {
      item("ceremony", "done", 10), item("", "wait", 5),      item("Party", "skip", 7),
      item("CEREMONY", "fail", 20), item("Empty", "skip", 1), item("Late", "busy", 3)};
  auto s = sectionsOf(items, std::vector<std::string>{"Ceremony", "Party", "Unused"});
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].Name, "Ceremony");
  EXPECT_EQ(s[0].Total, 2);
  EXPECT_EQ(s[0].Done, 1);
  EXPECT_EQ(s[0].Bytes, 30);
  EXPECT_EQ(s[1].Name, "No section");
  EXPECT_EQ(s[2].Name, "Late");
  EXPECT_TRUE(sectionsOf({}, std::nullopt).empty());
}

TEST(Views, JobCountsFailuresCapAndInFlightBytes) {
  bvtest::ConfigSandbox sb;
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder()));
  std::vector<std::shared_ptr<Item>> items;
  for (int i = 0; i < 60; ++i) items.push_back(item("S", "fail", 1));
  items.push_back(item("S", "skip", 1000));
  items.push_back(item("S", "done", 200));
  auto over = item("S", "busy", 100);
  over->sent = 500;  // more than its size: 95 of 100
  auto half = item("S", "busy", 100);
  half->sent = 50;  // 47
  items.push_back(over);
  items.push_back(half);
  items.push_back(item("S", "busy", 100));  // sent 0 adds nothing
  items.push_back(item("S", "wait", 100));
  add(*e, job("j", "paused", items));
  JobView v = e->Views().jobs.at(0);
  EXPECT_EQ(v.Failed, 60);
  ASSERT_TRUE(v.Failures);
  EXPECT_EQ(v.Failures->size(), 50u);
  EXPECT_EQ(v.Dupes, 1);
  EXPECT_EQ(v.Done, 1);
  EXPECT_EQ(v.Total, 65);
  EXPECT_EQ(v.Bytes, 60 + 200 + 400);
  EXPECT_EQ(v.DoneBytes, 200 + 95 + 47);
  EXPECT_EQ(v.Speed, 0);
  EXPECT_EQ(v.EtaSec, 0);
  Json j = toJSON(v);
  EXPECT_EQ(j["failures"][0]["reason"], "");
  EXPECT_TRUE(j["skipped"].is_null());
}

TEST(Views, NewestFirstAllDupesNullFailuresAndPending) {
  bvtest::ConfigSandbox sb;
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder()));
  add(*e, job("old", "done", {item("A", "skip"), item("A", "skip")}));
  add(*e, job("new", "running", {item("A", "wait")}));
  EngineTest::setOffline(*e, true, "Gallery not found");
  auto scan = std::make_shared<Scan>();
  scan->Suggested = "Smith";
  e->SetPending(scan);
  auto vs = e->Views();
  ASSERT_EQ(vs.jobs.size(), 2u);
  EXPECT_EQ(vs.jobs[0].ID, "new");
  const JobView& dup = vs.jobs[1];
  EXPECT_EQ(dup.Total, 0);
  EXPECT_EQ(dup.Bytes, 0);
  EXPECT_EQ(dup.Dupes, 2);
  EXPECT_TRUE(dup.Sections.empty());
  EXPECT_FALSE(dup.Failures);
  EXPECT_TRUE(toJSON(dup)["sections"].is_array());
  ASSERT_TRUE(vs.pending);
  EXPECT_EQ(vs.pending->Total, 0);
  EXPECT_EQ(toJSON(*vs.pending).dump(),
            R"({"suggested":"Smith","total":0,"bytes":0,"sections":[],"skipped":null})");
  EXPECT_TRUE(vs.offline);
  EXPECT_EQ(vs.notice, "Gallery not found");
  auto busy = e->Busy();
  EXPECT_TRUE(busy.running);
  EXPECT_FALSE(busy.paused);
  EXPECT_TRUE(busy.done);
}

TEST(Speed, WindowFloorAndEta) {
  bvtest::ConfigSandbox sb;
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder()));
  EXPECT_EQ(e->speed(), 0);
  EngineTest::addSampleAt(*e, Steady::now() - 20s, 5'000'000);
  EXPECT_EQ(e->speed(), 0);
  EXPECT_EQ(EngineTest::sampleCount(*e), 0u);  // dropped for good

  EngineTest::addSampleAt(*e, Steady::now() - 1s, 3'000'000);
  EXPECT_NEAR(e->speed(), 1'000'000, 1000);             // the 3-second floor
  EngineTest::addSampleAt(*e, Steady::now() - 20s, 1);  // behind a newer one: kept until the front
  EngineTest::addSampleAt(*e, Steady::now(), 3'000'000);
  double sp = e->speed();
  EXPECT_NEAR(sp, 6'000'001 / 3.0, 1000);

  add(*e, job("run", "running", {item("A", "wait", 10'000'000)}));
  add(*e, job("held", "paused", {item("A", "wait", 10'000'000)}));
  auto vs = e->Views();
  EXPECT_GT(vs.jobs[1].Speed, 1000);
  EXPECT_NEAR(vs.jobs[1].EtaSec, 10'000'000 / vs.jobs[1].Speed, 1);
  EXPECT_EQ(vs.jobs[0].Speed, 0);
  EXPECT_EQ(vs.jobs[0].EtaSec, 0);
}

TEST(Views, MinutesRoundHalfUpAndStopAtFinish) {
  bvtest::ConfigSandbox sb;
  auto e = NewEngine(nullptr, nullptr, testDeps(sb.folder()));
  auto a = job("a", "running", {});
  a->Created = wallNow() - 89s;
  auto b = job("b", "running", {});
  b->Created = wallNow() - 90s - 100ms;
  auto c = job("c", "done", {});
  c->Created = wallNow() - 10h;
  c->Finished = c->Created + 29s;
  add(*e, a);
  add(*e, b);
  add(*e, c);
  auto vs = e->Views();
  EXPECT_EQ(vs.jobs[2].Minutes, 1);
  EXPECT_EQ(vs.jobs[1].Minutes, 2);
  EXPECT_EQ(vs.jobs[0].Minutes, 0);
}

}  // namespace bv
