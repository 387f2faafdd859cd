/*
 * Reads the arguments of the upload command into one UploadArgs, or returns an Error worded for
 * the person at the terminal. A single pass over the arguments stores option values and paths; the
 * checks that need the whole set, such as new gallery against existing one, come after it because
 * options may stand in any order. The date is checked last.
 */
#include "tools/upload_args.h"

#include <charconv>
#include <chrono>
#include <regex>

namespace bv {
namespace {

constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// The caller has already matched the digits, so the conversion cannot fail there; leading zeros
// are fine, "06" gives 6.
int number(const std::string& s, size_t at, size_t len) {
  int n = 0;
  std::from_chars(s.data() + at, s.data() + at + len, n);
  return n;
}

}  // namespace

// An empty result means the date is good.
std::string dateProblem(const std::string& text) {
  if (!std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2})")))
    return "--date \"" + text + "\": give the date as YYYY-MM-DD, for example 2026-06-20";
  int y = number(text, 0, 4), m = number(text, 5, 2), d = number(text, 8, 2);
  // Has to come before the day's check, whose message indexes kMonths with m - 1: month 13 would
  // read past its end.
  if (m < 1 || m > 12) return "--date \"" + text + "\": there is no month " + text.substr(5, 2);
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(m)),
                                  std::chrono::day(unsigned(d))};
  // Knows month lengths and leap years: 2026-02-29 gives "February 2026 has no day 29".
  if (!ymd.ok())
    return "--date \"" + text + "\": " + kMonths[m - 1] + " " + std::to_string(y) + " has no day " +
           text.substr(8, 2);
  return {};
}

Result<UploadArgs> parseUploadArgs(const std::vector<std::string>& args) {
  UploadArgs a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string* out = arg == "--token-file"      ? &a.tokenFile
                       : arg == "--title"         ? &a.title
                       : arg == "--date"          ? &a.date
                       : arg == "--gallery"       ? &a.galleryID
                       : arg == "--gallery-title" ? &a.galleryTitle
                       : arg == "--trace"         ? &a.traceFile
                                                  : nullptr;
    // Lives for one turn of the loop; out pointing at it marks, further down, that this turn read
    // the limit.
    std::string limit;
    if (arg == "--limit-mbps") out = &limit;
    if (out) {
      // The next argument is taken as the value whatever it looks like, even when it begins with
      // two dashes.
      if (i + 1 >= args.size()) return Error(arg + " needs a value");
      *out = args[++i];
    } else if (arg == "--json") {
      a.json = true;
    } else if (arg.rfind("--", 0) == 0) {
      return Error("unknown option " + arg);
    } else {
      // Only two dashes make an option, so "-x" is a path.
      a.paths.push_back(arg);
    }
    if (out == &limit) {
      int64_t n = -1;
      auto [end, ec] = std::from_chars(limit.data(), limit.data() + limit.size(), n);
      // The whole text must be the number: "10x" and "1.5" stop early, an empty or too large value
      // sets ec, and "-5" parses but is below zero.
      if (ec != std::errc() || end != limit.data() + limit.size() || n < 0)
        return Error("--limit-mbps \"" + limit +
                     "\": give a whole number of megabits per "
                     "second, 0 for no limit");
      a.limitMbps = n;
    }
  }
  bool newGallery = !a.title.empty() && a.galleryID.empty() && a.galleryTitle.empty();
  bool existing =
      a.title.empty() && a.date.empty() && !a.galleryID.empty() && !a.galleryTitle.empty();
  // The two cannot both hold, as one needs a title and the other none, so equal means neither
  // does. An option given an empty value counts as not given, and --date with --gallery is refused
  // here.
  if (newGallery == existing)
    return Error(
        "give --title for a new gallery, or --gallery and --gallery-title for an "
        "existing one");
  if (a.paths.empty()) return Error("give the folders or photos to upload");
  if (!a.date.empty())
    if (std::string why = dateProblem(a.date); !why.empty()) return Error(why);
  return a;
}

}  // namespace bv
