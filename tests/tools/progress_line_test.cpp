// The line brimvale-tool upload keeps up to date on a terminal.
#include "tools/progress_line.h"

#include <gtest/gtest.h>

namespace bv {
namespace {

TEST(ProgressLine, ShowsHowFarTheJobIsAndWhyItWaits) {
  JobView base;
  base.Title = "Garden Wedding";
  base.State = "running";
  // 425 of 1000 bytes is 42.5%, shown as 42%. The percentage follows bytes, not photos: the "one
  // photo" case still expects 42% with 0 of 1 done.
  base.Total = 304, base.Done = 128, base.Bytes = 1000, base.DoneBytes = 425;
  // 18.4e6 bytes per second reads as 18.4 MB/s, and 170 s, about 2.8 minutes, as 3 min.
  base.Speed = 18.4e6, base.EtaSec = 170;
  const std::string head = "Garden Wedding  42% · 128 of 304 photos";
  // Each row changes a copy of base and gives the whole expected line. The finished row expects
  // 100% though its bytes still say 425 of 1000, so the state decides there.
  struct Case {
    const char* name;
    void (*change)(JobView&);
    bool offline;
    std::string want;
  } cases[] = {
      {"uploading", [](JobView&) {}, false, head + " · 18.4 MB/s · 3 min left"},
      {"offline", [](JobView&) {}, true, head + " · offline, waiting for the connection"},
      {"no speed yet", [](JobView& j) { j.Speed = 0, j.EtaSec = 0; }, false, head},
      {"last seconds", [](JobView& j) { j.EtaSec = 20; }, false,
       head + " · 18.4 MB/s · less than a minute left"},
      {"hours", [](JobView& j) { j.EtaSec = 5400; }, false, head + " · 18.4 MB/s · 1.5 h left"},
      {"paused", [](JobView& j) { j.State = "paused", j.PausedBy = "user"; }, false,
       head + " · paused"},
      {"storage full", [](JobView& j) { j.State = "paused", j.PausedBy = "quota"; }, false,
       head + " · paused: the studio's storage is full"},
      {"done with failures", [](JobView& j) { j.State = "done", j.Done = 302, j.Failed = 2; },
       false, "Garden Wedding  100% · 302 of 304 photos · 2 did not upload · done"},
      {"one photo", [](JobView& j) { j.Total = 1, j.Done = 0, j.Speed = 0, j.EtaSec = 0; }, false,
       "Garden Wedding  42% · 0 of 1 photo"},
  };
  for (const Case& c : cases) {
    // A fresh copy keeps one row's changes out of the next.
    JobView j = base;
    c.change(j);
    EXPECT_EQ(progressLine(j, c.offline), c.want) << c.name;
  }
}

}  // namespace
}  // namespace bv
