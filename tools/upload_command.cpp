// brimvale-tool upload: one job run headless, its progress on one line of a terminal or as
// JSON lines.
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/path.h"
#include "engine/engine.h"
#include "photos/scan.h"
#include "platform/readfile.h"
#include "platform/sleep.h"
#include "platform/terminal.h"
#include "service/api.h"
#include "service/credentials.h"
#include "tools/commands.h"
#include "tools/progress_line.h"
#include "tools/upload_args.h"

namespace bv {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxTokenFile = 4096;  // a device token is far shorter

int fail(const std::string& msg) {
  std::fprintf(stderr, "brimvale-tool upload: %s\n", msg.c_str());
  return 1;
}

// Writes the engine's steps as lines of text, from any thread.
class TraceFile {
 public:
  // The first line gives the start on the machine's monotonic clock, in milliseconds.
  explicit TraceFile(const std::string& path) : out_(utf8Path(path), std::ios::binary) {
    char line[64];
    std::snprintf(line, sizeof line, "#start\t%.3f\n",
                  std::chrono::duration<double, std::milli>(start_.time_since_epoch()).count());
    out_ << line;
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

// The exit status of a job that stopped running, with its reason on standard error.
int ended(const JobView& job, const std::string& notice) {
  if (job.State == "done") {
    if (job.Failed == 0) return 0;
    std::fprintf(stderr, "brimvale-tool upload: %lld of %lld photos failed\n",
                 static_cast<long long>(job.Failed), static_cast<long long>(job.Total));
    return 3;
  }
  if (job.State == "paused") {
    std::string why = job.PausedBy;
    if (why == "error" && !notice.empty()) why += ": " + notice;
    std::fprintf(stderr, "paused (%s)\n", why.c_str());
    return 2;
  }
  return fail("the job was " + job.State);
}

// Shows the job's progress whenever it changes, as one line updated in place on a terminal
// or as JSON lines, until the job stops running or a stop is asked for; the exit status.
int follow(Engine& engine, const std::string& id, bool live) {
  std::string last;
  for (;;) {
    Engine::ViewSet vs = engine.Views();
    auto it =
        std::find_if(vs.jobs.begin(), vs.jobs.end(), [&](const JobView& v) { return v.ID == id; });
    if (it == vs.jobs.end()) return fail("the job is gone");
    std::string line =
        live ? progressLine(*it, vs.offline)
             : toJSON(*it).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (line != last) {
      // On a terminal the line is written over the one before, the rest of it cleared.
      std::printf(live ? "\r%s\x1b[K" : "%s\n", line.c_str());
      std::fflush(stdout);
      last = line;
      // Saved with every change it shows: a run killed hard then repeats less.
      if (Error err = engine.Flush()) std::fprintf(stderr, "%s\n", err.text().c_str());
    }
    bool running = it->State == "running";
    if (running && !stopWithin(250ms)) continue;  // at most four lines a second
    if (live) std::fputs("\n", stdout);
    return running ? 128 + stopSignal : ended(*it, vs.notice);
  }
}

// The token of --token-file, or the one the uploader keeps.
Result<std::string> tokenFor(const UploadArgs& a) {
  if (!a.tokenFile.empty()) return readToken(a.tokenFile);
  std::string kept = loadToken(AppFolder::fromEnvironment());
  if (kept.empty())
    return Error(
        "this computer is not signed in: run brimvale-tool sign-in, or give "
        "--token-file FILE");
  return kept;
}

}  // namespace

int uploadCommand(const std::vector<std::string>& args) {
  Result<UploadArgs> parsed = parseUploadArgs(args);
  if (parsed.err)
    return fail(parsed.err.text() + "\n(brimvale-tool upload --help lists the options)");
  UploadArgs* a = &parsed.value;
  Result<std::string> token = tokenFor(*a);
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
  KeepAwake awake;  // the computer stays up while photos go out; outlives the engine
  EngineDeps deps;
  deps.uploading = [&awake](bool on) { awake.set(on); };
  deps.uploadLimitMbps = a->limitMbps;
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
                          : follow(*engine, id.value, !a->json && openTerminal(stdout));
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
