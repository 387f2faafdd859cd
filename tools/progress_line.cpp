/*
 * Turns a job's view into one line of text, built from left to right: title, percentage and photo
 * count first, then a note on the state. A finished, paused or otherwise not running job returns
 * early with its note, so speed and time left appear only for a running job that is online.
 */
#include "tools/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bv {
namespace {

std::string plural(int64_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Cut down, not rounded, and held at 99 until the state is done: 1000 of 1000 bytes still shows 99
// while the job runs. The test for zero bytes avoids a division by zero.
int64_t percent(const JobView& j) {
  if (j.State == "done") return 100;
  if (j.Bytes <= 0) return 0;
  return std::min<int64_t>(99, int64_t(double(j.DoneBytes) * 100 / double(j.Bytes)));
}

// Rounds halves away from zero before printing: 0.25 becomes 0.3, where printf alone may give 0.2.
std::string oneDecimal(double v, const char* unit) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", std::round(v * 10) / 10, unit);
  return buf;
}

// 90 seconds give "2 min left", 5400 give "1.5 h left".
std::string timeLeft(int64_t s) {
  if (s < 60) return "less than a minute left";
  if (s < 3600) return std::to_string(int64_t(std::lround(double(s) / 60))) + " min left";
  return oneDecimal(double(s) / 3600, "h left");
}

std::string pauseNote(const std::string& by) {
  if (by == "quota") return "paused: the studio's storage is full";
  if (by == "signedout") return "paused: signed out";
  if (by == "error") return "paused by an error";
  return "paused";
}

}  // namespace

std::string progressLine(const JobView& j, bool offline) {
  std::string line = j.Title + "  " + std::to_string(percent(j)) + "% · " + std::to_string(j.Done) +
                     " of " + plural(j.Total, "photo");
  if (j.State == "done") {
    if (j.Failed > 0) line += " · " + std::to_string(j.Failed) + " did not upload";
    return line + " · done";
  }
  // Tested before offline, so a paused job shows why it paused even without a connection.
  if (j.State == "paused") return line + " · " + pauseNote(j.PausedBy);
  if (j.State != "running") return line + " · " + j.State;
  if (offline) return line + " · offline, waiting for the connection";
  if (j.Speed > 0) line += " · " + oneDecimal(j.Speed / 1e6, "MB/s");
  if (j.EtaSec > 0) line += " · " + timeLeft(j.EtaSec);
  return line;
}

}  // namespace bv
