// brimvale-tool upload against the real stand-in: exit statuses, and a stop that saves so the
// next run resumes the same job.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <set>

#include "photos/codecs/encode.h"
#include "tests/support/devservice_harness.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using bvtest::Program;
using bvtest::ProgramEnd;
using nlohmann::json;
using namespace std::chrono_literals;

class ToolUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.ok()) << svc.startError();
    std::ofstream(work.sub("token")) << svc.mintToken() << "\n";
    env = {{"BRIMVALE_API_BASE", svc.baseURL()},
           {"XDG_CONFIG_HOME", work.sub("config").string()},
           {"HOME", work.str()}};
  }

  // A real JPEG whose pixels differ with n.
  void photo(const std::string& rel, int n) {
    bv::Image img(64, 48);
    for (size_t i = 0; i < img.pix.size(); ++i) img.pix[i] = uint8_t(i * 7 + n * 31);
    auto jpg = bv::encodeJPEG(img, 90);
    ASSERT_FALSE(jpg.err);
    std::ofstream(work.sub(rel), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpg.value.data()), std::streamsize(jpg.value.size()));
  }
  std::vector<std::string> upload(const std::string& title, const std::string& folder) {
    return {BRIMVALE_TOOL_PATH, "upload", "--token-file",           work.sub("token").string(),
            "--title",          title,    work.sub(folder).string()};
  }
  // The "done" count of the last line the tool printed; -1 before the first.
  static int64_t lastDone(const std::string& out) {
    size_t end = out.rfind('\n');
    if (end == std::string::npos) return -1;
    size_t start = out.rfind('\n', end - 1);
    json line =
        json::parse(out.substr(start == std::string::npos ? 0 : start + 1, end), nullptr, false);
    return line.is_object() ? line.value("done", int64_t(-1)) : -1;
  }

  bvtest::DevService svc;
  bvtest::TempDir work;
  std::map<std::string, std::string> env;
};

TEST_F(ToolUpload, ExitStatusTellsWhetherEveryPhotoWentUp) {
  photo("Good/A/1.jpg", 1);
  photo("Good/A/2.jpg", 2);
  ProgramEnd good = bvtest::runProgram(upload("Good", "Good"), env, 60s);
  EXPECT_EQ(good.exitCode, 0) << good.err;

  photo("Mixed/A/ok.jpg", 3);
  std::ofstream(work.sub("Mixed/A/fake.jpg")) << "not a photo at all";
  ProgramEnd mixed = bvtest::runProgram(upload("Mixed", "Mixed"), env, 60s);
  EXPECT_EQ(mixed.exitCode, 3) << mixed.err;
  EXPECT_NE(mixed.err.find("1 of 2 photos failed"), std::string::npos) << mixed.err;
  EXPECT_EQ(svc.state()["photos"].size(), 3u);
}

TEST_F(ToolUpload, AStopSavesAndTheNextRunResumesTheSameJob) {
  constexpr int kPhotos = 16;
  for (int i = 0; i < kPhotos; ++i)
    photo("Wedding/Part " + std::to_string(i % 2) + "/IMG_" + std::to_string(i) + ".jpg", i);
  ASSERT_TRUE(svc.setBandwidth(12000));  // a few seconds for the whole set

  struct Round {
    int sig, status;
  } rounds[] = {{SIGINT, 130}, {SIGTERM, 143}};
  int64_t before = 0;
  for (const Round& r : rounds) {
    Program p(upload("Wedding", "Wedding"), env);
    ASSERT_TRUE(bvtest::waitFor([&] { return lastDone(p.out()) >= before + 2; }, 60s)) << p.out();
    p.signal(r.sig);
    ProgramEnd end = p.wait(30s);
    EXPECT_EQ(end.exitCode, r.status) << end.err;
    EXPECT_NE(end.err.find("stopped; run it again"), std::string::npos) << end.err;
    if (before > 0) {
      EXPECT_NE(end.err.find("resuming the unfinished upload into \"Wedding\""), std::string::npos)
          << end.err;
    }
    before = lastDone(end.out);
    ASSERT_LT(before, kPhotos) << "stopped before the end";
  }
  ASSERT_TRUE(svc.setBandwidth(0));
  ProgramEnd last = bvtest::runProgram(upload("Wedding", "Wedding"), env, 60s);
  EXPECT_EQ(last.exitCode, 0) << last.err;
  EXPECT_NE(last.err.find("resuming the unfinished upload into \"Wedding\""), std::string::npos)
      << last.err;

  json st = svc.state();
  EXPECT_EQ(st["galleries"].size(), 1u);
  EXPECT_EQ(svc.calls("POST /api/device/gallery"), 1);
  std::multiset<std::string> names;
  for (const auto& p : st["photos"]) names.insert(p["filename"].get<std::string>());
  EXPECT_EQ(names.size(), size_t(kPhotos)) << "every photo stored once";
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), size_t(kPhotos));
}

// A person at a terminal sees one line that is written over as the upload goes; a script (or
// --json) gets the JSON lines.
TEST_F(ToolUpload, OneLineOnATerminalJSONLinesOtherwise) {
  struct Case {
    const char* title;
    bool terminal, json;
  } cases[] = {{"Garden Wedding", true, false}, {"Piped", false, false}, {"Asked", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    photo(std::string(c.title) + "/A/1.jpg", 1);
    photo(std::string(c.title) + "/A/2.jpg", 2);
    std::vector<std::string> args = upload(c.title, c.title);
    if (c.json) args.insert(args.begin() + 2, "--json");
    ProgramEnd end = bvtest::runProgram(args, env, 60s, c.terminal);
    ASSERT_EQ(end.exitCode, 0) << end.out << end.err;
    if (c.terminal && !c.json) {
      EXPECT_EQ(end.out.find('{'), std::string::npos) << end.out;
      EXPECT_NE(end.out.find("\rGarden Wedding  100% · 2 of 2 photos · done\x1b[K\r\n"),
                std::string::npos)
          << end.out;
      continue;
    }
    std::istringstream lines(end.out);
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
      if (!line.empty() && line.back() == '\r') line.pop_back();  // a terminal's line end
      json v = json::parse(line, nullptr, false);
      ASSERT_TRUE(v.is_object()) << line;
      EXPECT_EQ(v["title"], c.title);
    }
    EXPECT_GE(n, 2);
  }
}

// The tool signs in through the browser like the program and keeps the sealed token where the
// program does; the next upload needs no token file. The browser is a stand-in xdg-open that
// reads the private page it is given and follows its redirects back to the tool.
TEST_F(ToolUpload, SignInKeepsTheTokenForTheUploads) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(svc.setAutoApprove("allow"));
  fs::create_directories(work.sub("bin"));
  fs::create_symlink(FOLLOW_REDIRECT, work.sub("bin/xdg-open"));
  fs::create_directories(work.sub("run"));
  fs::permissions(work.sub("run"), fs::perms::owner_all);
  env["PATH"] = work.sub("bin").string() + ":" + std::getenv("PATH");
  env["XDG_RUNTIME_DIR"] = work.sub("run").string();
  env["BRIMVALE_SITE_BASE"] = svc.baseURL();
  photo("Signed/A/1.jpg", 1);
  ProgramEnd end = bvtest::runProgram(
      {WITH_KEYRING, "sh", "-c", "\"$0\" sign-in && \"$0\" upload --title Signed \"$1\"",
       BRIMVALE_TOOL_PATH, work.sub("Signed").string()},
      env, 60s);
  EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
  EXPECT_NE(end.out.find("Signed in to Demo Studio"), std::string::npos) << end.out;
  EXPECT_TRUE(fs::exists(work.sub("config/Brimvale Uploader/token.bin")));
  EXPECT_TRUE(fs::is_empty(work.sub("run"))) << "the browser's page goes with the sign-in";
  EXPECT_EQ(svc.state()["photos"].size(), 1u);
}

}  // namespace
