/*
 * Checks where the application folder is placed, how files in it are replaced, and what becomes of
 * settings that are missing, partly wrong or damaged. The tests work in a ConfigSandbox and go one
 * of two ways: they write through AppFolder and look at the disk with plain file calls, or they
 * plant a file by hand and read it through AppFolder or loadSettings(). A returned error counts as
 * true, so EXPECT_FALSE around a write means that it succeeded. The folder test with the
 * environment changes variables of the whole process, which is why it puts HOME and TMPDIR back at
 * its end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/appdir.h"
#include "base/settings.h"
#include "tests/support/config_sandbox.h"
#include "tests/support/env.h"

namespace bv {
namespace fs = std::filesystem;

// Read in binary, so the text comes back byte for byte. A missing file gives an empty string and
// no failure; a test that has to tell the two apart asks fs::exists().
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes around AppFolder, which lets a test plant broken or cut-off text. The stream closes with
// the statement, so the file is complete on return.
void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(AppFolder, UnderConfigFolderCreatedPrivateAndRecreated) {
  bvtest::ConfigSandbox sb;
  AppFolder f = AppFolder::fromEnvironment();
  EXPECT_EQ(f.path(), sb.appFolder());
#ifndef _WIN32  // no permission bits: the profile folder keeps it private
  struct stat st {};
  ASSERT_EQ(stat(sb.appFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  // The same AppFolder object has to make its folder again on the next write, with mode 0700 as
  // before.
  fs::remove_all(sb.appFolder());
  EXPECT_FALSE(f.writeJSON("settings.json", toJSON(Settings{})));
  EXPECT_TRUE(fs::exists(sb.file("settings.json")));
#ifndef _WIN32  // no permission bits: the profile folder keeps it private
  ASSERT_EQ(stat(sb.appFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

TEST(AppFolder, FallsBackToHomeThenAFolderOfTheUsersOwnInTheTemporaryFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "the XDG folders are Linux's; tests/windows covers AppData and its fallback";
#else
  bvtest::ConfigSandbox sb;
  // Copied into a string, as the pointer from getenv() need not survive the changes to the
  // environment below.
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  bvtest::unsetEnv("XDG_CONFIG_HOME");
  bvtest::setEnv("HOME", sb.root());
  EXPECT_EQ(AppFolder::fromEnvironment().path(), sb.root() + "/.config/Brimvale Uploader");
  bvtest::unsetEnv("HOME");
  std::string tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  bvtest::setEnv("TMPDIR", sb.root());
  // A temporary folder can be shared between users, so the name carries the user's number and the
  // mode shuts the others out.
  std::string own = sb.root() + "/brimvale-" + std::to_string(getuid());
  EXPECT_EQ(AppFolder::fromEnvironment().path(), own + "/Brimvale Uploader");
  struct stat st {};
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  bvtest::setEnv("HOME", home);
  tmp.empty() ? bvtest::unsetEnv("TMPDIR") : bvtest::setEnv("TMPDIR", tmp);
#endif
}

TEST(AppFolder, WriteFileReplacesPrivatelyAndRemoveFile) {
  bvtest::ConfigSandbox sb;
  AppFolder f = sb.folder();
  // The length is given because the text starts with a zero byte: 1 + 1 + 6 letters make 8, and
  // without it the string would end up empty.
  ASSERT_FALSE(f.writeFile("token.bin", std::string("\0\x01secret", 8)));
  // Shorter than the first text (6 bytes against 8), so a leftover tail would show in the
  // comparison.
  ASSERT_FALSE(f.writeFile("token.bin", "second"));
  EXPECT_EQ(slurp(sb.file("token.bin")), "second");
#ifndef _WIN32  // no permission bits: the profile folder keeps it private
  struct stat st {};
  ASSERT_EQ(stat(sb.file("token.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  EXPECT_FALSE(fs::exists(sb.file("token.bin.tmp")));
  EXPECT_FALSE(f.removeFile("token.bin"));
  EXPECT_FALSE(fs::exists(sb.file("token.bin")));
  EXPECT_FALSE(f.removeFile("token.bin"));  // already gone: fine
}

// A write that cannot replace its file leaves the old one and no temporary file behind.
TEST(AppFolder, FailedWriteKeepsTheFileAndRemovesTheTemporary) {
  bvtest::ConfigSandbox sb;
  AppFolder f = sb.folder();
  put(sb.file("jobs.json/keep"), "x");  // a folder in the way of the rename
  EXPECT_TRUE(f.writeJSONText("jobs.json", "[]"));
  EXPECT_FALSE(fs::exists(sb.file("jobs.json.tmp")));
  EXPECT_EQ(slurp(sb.file("jobs.json/keep")), "x");
}

TEST(AppFolder, KeepAsideMovesTheFileToBad) {
  bvtest::ConfigSandbox sb;
  AppFolder f = sb.folder();
  put(sb.file("jobs.json"), "[{\"id\":");
  // Only the latest damaged file is kept: an older .bad is replaced.
  put(sb.file("jobs.json.bad"), "older");
  ASSERT_FALSE(f.keepAside("jobs.json"));
  EXPECT_FALSE(fs::exists(sb.file("jobs.json")));
  EXPECT_EQ(slurp(sb.file("jobs.json.bad")), "[{\"id\":");
  EXPECT_TRUE(f.keepAside("jobs.json"));  // nothing to keep
}

TEST(WriteJSON, DefaultSettingsTextAndFileMode) {
  bvtest::ConfigSandbox sb;
  ASSERT_FALSE(sb.folder().writeJSON("settings.json", toJSON(Settings{})));
  // The exact text is pinned: one blank of indent, the keys in this order and no line break at the
  // end.
  EXPECT_EQ(
      slurp(sb.file("settings.json")),
      "{\n \"start_with_windows\": true,\n \"slow_when_busy\": false,\n \"notify_done\": true,\n "
      "\"upload_limit_mbps\": 0\n}");
#ifndef _WIN32  // no permission bits: the profile folder keeps it private
  struct stat st {};
  ASSERT_EQ(stat(sb.file("settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  EXPECT_FALSE(fs::exists(sb.file("settings.json.tmp")));
}

// Copies of a folder share its mutex: their writes of one file never interleave.
TEST(WriteJSON, ConcurrentWritesThroughCopiesNeverInterleave) {
  bvtest::ConfigSandbox sb;
  AppFolder f = sb.folder();
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([w, copy = f] {
      Json big = Json::array();
      // Each writer uses one letter for its 2000 strings, so a mixture of two writes would show as
      // broken JSON or as elements that differ. Which writer comes last is open and is not
      // checked.
      for (int i = 0; i < 2000; ++i) big.push_back(std::string(20, char('a' + w)));
      for (int k = 0; k < 10; ++k) EXPECT_FALSE(copy.writeJSON("jobs.json", big));
    });
  for (auto& t : writers) t.join();
  auto v = parseJSON(slurp(sb.file("jobs.json")));
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 2000u);
  for (const auto& s : *v) EXPECT_EQ(s, (*v)[0]);
}

TEST(LoadSettings, DefaultsOverwrittenByWhatTheFileHolds) {
  bvtest::ConfigSandbox sb;
  // Members are judged one by one: a limit given as the text "20" stays 0 while slow_when_busy
  // beside it is taken. Text that is cut off, or is a list and no object, changes nothing at all.
  struct Case {
    const char* file;  // nullptr: no file
    Settings want;
  } cases[] = {
      {nullptr, {true, false, true}},
      {R"({"slow_when_busy": true})", {true, true, true}},  // an older file: no limit
      {R"({"upload_limit_mbps": 20})", {true, false, true, 20}},
      {R"({"upload_limit_mbps": "20", "slow_when_busy": true})", {true, true, true, 0}},
      {R"({"start_with_windows": false, "notify_done": false, "extra": 1})", {false, false, false}},
      // a wrong-typed member keeps its default, the others are stored
      {R"({"start_with_windows": "no", "slow_when_busy": true})", {true, true, true}},
      {R"({"slow_when_busy": true)", {true, false, true}},  // truncated: ignored whole
      {"[1,2,3]", {true, false, true}},
      {"\x00\xff garbage", {true, false, true}},
  };
  for (const auto& c : cases) {
    fs::remove(sb.file("settings.json"));
    if (c.file) put(sb.file("settings.json"), c.file);
    Settings s = loadSettings(sb.folder());
    EXPECT_EQ(s.StartWithWindows, c.want.StartWithWindows) << (c.file ? c.file : "none");
    EXPECT_EQ(s.SlowWhenBusy, c.want.SlowWhenBusy) << (c.file ? c.file : "none");
    EXPECT_EQ(s.NotifyDone, c.want.NotifyDone) << (c.file ? c.file : "none");
    EXPECT_EQ(s.UploadLimitMbps, c.want.UploadLimitMbps) << (c.file ? c.file : "none");
  }
}

TEST(ReadJSON, ResultAndLeftoverTemporaryFile) {
  bvtest::ConfigSandbox sb;
  AppFolder f = sb.folder();
  Settings s;
  // Each read decodes into the same s, which is not reset in between.
  auto decode = [&](const Json& j) { return fromJSON(j, s); };
  EXPECT_EQ(f.readJSON("settings.json", decode), ReadResult::missing);
  put(sb.file("settings.json"), R"({"notify_done": false})");
  // A temporary file beside the real one is ignored: its slow_when_busy must not reach s.
  put(sb.file("settings.json.tmp"), R"({"slow_when_busy": true})");
  EXPECT_EQ(f.readJSON("settings.json", decode), ReadResult::ok);
  EXPECT_FALSE(s.NotifyDone);
  EXPECT_FALSE(s.SlowWhenBusy);
  put(sb.file("settings.json"), R"({"notify_done": 1, "slow_when_busy": true})");
  EXPECT_EQ(f.readJSON("settings.json", decode), ReadResult::partial);
  EXPECT_TRUE(s.SlowWhenBusy);
  // The number 1 is no boolean, so this is still the false from the earlier read.
  EXPECT_FALSE(s.NotifyDone);
  put(sb.file("settings.json"), R"({"notify_done": tr)");
  EXPECT_EQ(f.readJSON("settings.json", decode), ReadResult::damaged);
}

}  // namespace bv
