// brimvale-tool upload: one job run headless, its view printed as JSON lines.
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "base/json.h"
#include "base/path.h"
#include "engine/engine.h"
#include "photos/scan.h"
#include "platform/readfile.h"
#include "service/api.h"
#include "tools/commands.h"

namespace bv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage: brimvale-tool upload --token-file FILE (--title TITLE [--date YYYY-MM-DD] | "
    "--gallery ID --gallery-title TITLE) [--trace FILE] PATH...\n"
    "  --trace FILE: each step of each photo as it begins (b) and ends (e), one line each:\n"
    "    milliseconds since the start, worker, photo path, step, body (0 thumb, 1 web,\n"
    "    2 original, -1 none), b|e; after a first line \"#start\", the start in milliseconds\n"
    "    of the monotonic clock\n";

constexpr size_t kMaxTokenFile = 4096;  // a device token is far shorter

struct UploadArgs {
  std::string tokenFile, title, date, galleryID, galleryTitle, traceFile;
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
    if (arg == "--token-file")
      ok = value(a.tokenFile);
    else if (arg == "--title")
      ok = value(a.title);
    else if (arg == "--date")
      ok = value(a.date);
    else if (arg == "--gallery")
      ok = value(a.galleryID);
    else if (arg == "--gallery-title")
      ok = value(a.galleryTitle);
    else if (arg == "--trace")
      ok = value(a.traceFile);
    else if (arg.rfind("--", 0) == 0)
      ok = false;
    else
      a.paths.push_back(arg);
    if (!ok) return std::nullopt;
  }
  bool newGallery = !a.title.empty() && a.galleryID.empty() && a.galleryTitle.empty();
  bool existing =
      a.title.empty() && a.date.empty() && !a.galleryID.empty() && !a.galleryTitle.empty();
  if (a.tokenFile.empty() || a.paths.empty() || newGallery == existing) return std::nullopt;
  if (!a.date.empty() && !std::regex_match(a.date, std::regex(R"(\d{4}-\d{2}-\d{2})")))
    return std::nullopt;
  return a;
}

int fail(const std::string& msg) {
  std::fprintf(stderr, "brimvale-tool upload: %s\n", msg.c_str());
  return 1;
}

// Writes the engine's steps as lines of text, from any thread.
class TraceFile {
 public:
  // The first line gives the start on the machine's monotonic clock, in milliseconds.
  explicit TraceFile(const std::string& path) : out_(path, std::ios::binary) {
    out_ << "#start\t"
         << std::chrono::duration<double, std::milli>(start_.time_since_epoch()).count() << '\n';
  }
  bool ok() const { return bool(out_); }
  void write(const TraceStep& s) {
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    char line[64];
    std::snprintf(line, sizeof line, "%.3f\t%d\t", ms, s.worker);
    std::lock_guard lk(mu_);
    out_ << line << s.photo << '\t' << s.step << '\t' << s.body << '\t' << (s.begin ? 'b' : 'e')
         << '\n';
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::mutex mu_;
  std::ofstream out_;
  Clock::time_point start_ = Clock::now();
};

// The token in the file, without surrounding white space; or why there is none.
Result<std::string> readToken(const std::string& path) {
  Result<FileStart> f = readFileStart(path, kMaxTokenFile);
  if (f.err) return Error("cannot read a token from " + f.err.text());
  if (f.value.more) return Error("cannot read a token from " + path + ": the file is too large");
  std::string t = std::move(f.value.bytes);
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!t.empty() && space(t.back())) t.pop_back();
  size_t start = 0;
  while (start < t.size() && space(t[start])) ++start;
  t.erase(0, start);
  if (t.empty()) return Error("cannot read a token from " + path + ": the file is empty");
  return t;
}

// The signal that asked the tool to stop; 0 while none did. A second one ends it at once.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void onStop(int sig) {
  stopSignal = sig;
  std::signal(sig, SIG_DFL);
}

// Waits for d, or less when a stop was asked for; true on a stop.
bool stopWithin(std::chrono::milliseconds d) {
  for (auto end = std::chrono::steady_clock::now() + d; std::chrono::steady_clock::now() < end;) {
    if (stopSignal) return true;
    std::this_thread::sleep_for(20ms);
  }
  return stopSignal != 0;
}

// Cancels ctx when a stop is asked for, so that a service call in progress ends at once.
class StopWatch {
 public:
  explicit StopWatch(CancelFn cancel)
      : thread_([this, cancel = std::move(cancel)] {
          while (!done_ && !stopWithin(50ms)) {
          }
          if (stopSignal) cancel();
        }) {}
  ~StopWatch() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Makes a job of the scan, or finds the unfinished one a stopped run left; its identifier.
Result<std::string> startOrResume(Engine& engine, const Context& ctx, const UploadArgs& a,
                                  std::shared_ptr<Scan> scan) {
  std::string gallery = a.galleryID.empty() ? a.title : a.galleryTitle;
  if (std::string id = engine.UnfinishedJob(*scan, a.galleryID, a.title); !id.empty()) {
    engine.Resume(id);  // when paused
    std::fprintf(stderr, "brimvale-tool upload: resuming the unfinished upload into \"%s\"\n",
                 gallery.c_str());
    return id;
  }
  engine.SetPending(std::move(scan));
  if (Error err = engine.Start(ctx, a.title, a.date, a.galleryID, a.galleryTitle)) return err;
  std::string id = engine.Views().jobs.at(0).ID;  // the newest job is the one just started
  // Saved at once: a run stopped hard from here on finds its job again.
  if (Error err = engine.Flush()) std::fprintf(stderr, "%s\n", err.text().c_str());
  return id;
}

// Prints the job's view whenever it changes until the job stops running or a stop is asked
// for; the exit status.
int follow(Engine& engine, const std::string& id) {
  std::string last;
  for (;;) {
    Engine::ViewSet vs = engine.Views();
    auto it =
        std::find_if(vs.jobs.begin(), vs.jobs.end(), [&](const JobView& v) { return v.ID == id; });
    if (it == vs.jobs.end()) return fail("the job is gone");
    std::string line = toJSON(*it).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (line != last) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      last = line;
      // Saved with every change it shows: a run killed hard then repeats less.
      if (Error err = engine.Flush()) std::fprintf(stderr, "%s\n", err.text().c_str());
    }
    if (it->State == "done") {
      if (it->Failed == 0) return 0;
      std::fprintf(stderr, "brimvale-tool upload: %lld of %lld photos failed\n",
                   static_cast<long long>(it->Failed), static_cast<long long>(it->Total));
      return 3;
    }
    if (it->State == "paused") {
      std::string why = it->PausedBy;
      if (why == "error" && !vs.notice.empty()) why += ": " + vs.notice;
      std::fprintf(stderr, "paused (%s)\n", why.c_str());
      return 2;
    }
    if (it->State != "running") return fail("the job was " + it->State);
    if (stopWithin(250ms)) return 128 + stopSignal;  // at most four lines a second
  }
}

}  // namespace

int uploadCommand(const std::vector<std::string>& args) {
  auto a = parseArgs(args);
  if (!a) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  Result<std::string> token = readToken(a->tokenFile);
  if (token.err) return fail(token.err.text());

  std::signal(SIGINT, onStop);
  std::signal(SIGTERM, onStop);
  auto [stopped, cancel] = Context::withCancel(Context::background());
  StopWatch watch(cancel);
  auto [ctx, done] = Context::withTimeout(stopped, 30s);

  auto api = NewAPI(token.value);
  Result<Me> me = api->Me(ctx);
  if (me.err) return stopSignal ? 128 + stopSignal : fail(me.err.text());

  std::unique_ptr<TraceFile> trace;
  EngineDeps deps;
  if (!a->traceFile.empty()) {
    trace = std::make_unique<TraceFile>(a->traceFile);
    if (!trace->ok()) return fail("cannot write " + a->traceFile);
    deps.trace = [t = trace.get()](const TraceStep& s) { t->write(s); };
  }
  auto engine = NewEngine(nullptr, nullptr, std::move(deps));
  engine->SetAPI(api, std::make_shared<Me>(me.value));
  Result<std::string> id =
      startOrResume(*engine, ctx, *a, std::make_shared<Scan>(ScanPaths(a->paths)));
  int status = stopSignal ? 128 + stopSignal
               : id.err   ? fail(id.err.text())
                          : follow(*engine, id.value);
  // Stopping waits for the photos in flight; the save then holds all that went up.
  if (Error err = engine->Stop()) std::fprintf(stderr, "%s\n", err.text().c_str());
  if (stopSignal && !id.err)
    std::fputs(
        "brimvale-tool upload: stopped; run it again with the same paths and gallery to "
        "resume\n",
        stderr);
  return status;
}

}  // namespace bv
