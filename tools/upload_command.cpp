// brimvale-tool upload: one job run headless, its view printed as JSON lines.
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "base/json.h"
#include "engine/engine.h"
#include "photos/scan.h"
#include "service/api.h"
#include "tools/commands.h"

namespace bv {
namespace {

constexpr const char* kUsage =
    "usage: brimvale-tool upload --token-file FILE (--title TITLE [--date YYYY-MM-DD] | "
    "--gallery ID --gallery-title TITLE) PATH...\n";

struct UploadArgs {
  std::string tokenFile, title, date, galleryID, galleryTitle;
  std::vector<std::string> paths;
};

std::optional<UploadArgs> parseArgs(const std::vector<std::string>& args) {
  UploadArgs a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--token-file") ok = value(a.tokenFile);
    else if (arg == "--title") ok = value(a.title);
    else if (arg == "--date") ok = value(a.date);
    else if (arg == "--gallery") ok = value(a.galleryID);
    else if (arg == "--gallery-title") ok = value(a.galleryTitle);
    else if (arg.rfind("--", 0) == 0) ok = false;
    else a.paths.push_back(arg);
    if (!ok) return std::nullopt;
  }
  bool newGallery = !a.title.empty() && a.galleryID.empty() && a.galleryTitle.empty();
  bool existing = a.title.empty() && a.date.empty() && !a.galleryID.empty() && !a.galleryTitle.empty();
  if (a.tokenFile.empty() || a.paths.empty() || newGallery == existing) return std::nullopt;
  if (!a.date.empty() && !std::regex_match(a.date, std::regex(R"(\d{4}-\d{2}-\d{2})")))
    return std::nullopt;
  return a;
}

std::optional<std::string> readToken(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string t((std::istreambuf_iterator<char>(in)), {});
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  size_t start = 0;
  while (start < t.size() && std::isspace(static_cast<unsigned char>(t[start]))) ++start;
  t.erase(0, start);
  if (t.empty()) return std::nullopt;
  return t;
}

int fail(const std::string& msg) {
  std::fprintf(stderr, "brimvale-tool upload: %s\n", msg.c_str());
  return 1;
}

}  // namespace

int uploadCommand(const std::vector<std::string>& args) {
  auto a = parseArgs(args);
  if (!a) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  auto token = readToken(a->tokenFile);
  if (!token) return fail("cannot read a token from " + a->tokenFile);

  auto api = NewAPI(*token);
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(30));
  Result<Me> me = api->Me(ctx);
  if (me.err) return fail(me.err.text());

  std::mutex mu;
  std::condition_variable cv;
  bool changed = false;
  auto engine = NewEngine(
      [&] {
        {
          std::lock_guard lk(mu);
          changed = true;
        }
        cv.notify_one();
      },
      nullptr);
  engine->SetPending(std::make_shared<Scan>(ScanPaths(a->paths)));
  engine->SetAPI(api, std::make_shared<Me>(me.value));
  if (Error err = engine->Start(ctx, a->title, a->date, a->galleryID, a->galleryTitle))
    return fail(err.text());
  std::string id = engine->Views().jobs.at(0).ID;  // the newest job is the one just started

  std::string last;
  for (;;) {
    {
      std::unique_lock lk(mu);
      cv.wait_for(lk, std::chrono::seconds(1), [&] { return changed; });
      changed = false;
    }
    Engine::ViewSet vs = engine->Views();
    auto it = std::find_if(vs.jobs.begin(), vs.jobs.end(), [&](const JobView& v) { return v.ID == id; });
    if (it == vs.jobs.end()) return fail("the job is gone");
    std::string line = toJSON(*it).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (line != last) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      last = line;
    }
    if (it->State != "running") {
      if (Error err = engine->Flush()) std::fprintf(stderr, "%s\n", err.text().c_str());
      if (it->State == "done") return 0;
      if (it->State == "paused") {
        std::string why = it->PausedBy;
        if (why == "error" && !vs.notice.empty()) why += ": " + vs.notice;
        std::fprintf(stderr, "paused (%s)\n", why.c_str());
        return 2;
      }
      return fail("the job was " + it->State);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // at most four lines a second
  }
}

}  // namespace bv
