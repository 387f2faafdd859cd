// The application folder when neither XDG_CONFIG_HOME nor HOME names one: a folder of the
// user's own in the temporary folder, where another user may have been first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/appdir.h"
#include "tests/support/temp_dir.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

// HOME and XDG_CONFIG_HOME unset and TMPDIR in a folder of the test's, for its lifetime.
class NoHome : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
      if (const char* v = getenv(name)) saved.emplace_back(name, v);
      unsetenv(name);
    }
    setenv("TMPDIR", tmp.str().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    for (auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  }

  std::string slurp(const fs::path& p) { return readFileText(p.string(), 1 << 16).value_or(""); }

  bvtest::TempDir tmp;
  fs::path own = tmp.path() / ("brimvale-" + std::to_string(getuid()));
  fs::path victim = tmp.path() / "photographer.json";
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(NoHome, AFolderAnotherUserPreparedIsRefused) {
  struct Case {
    const char* name;
    std::function<void()> prepare;  // makes `own` before the program looks
  };
  auto mode = [&](mode_t m) {
    return [this, m] {
      fs::create_directory(own);
      chmod(own.c_str(), m);
    };
  };
  const Case cases[] = {
      {"open to everyone", mode(0777)},
      {"readable by others", mode(0755)},
      {"a link to a folder",
       [&] {
         fs::create_directory(tmp.path() / "elsewhere");
         fs::create_directory_symlink(tmp.path() / "elsewhere", own);
       }},
      {"another user's",
       [&] {
         mode(0700)();
         EXPECT_EQ(chown(own.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    // Only root can give a folder away.
    if (std::string(c.name) == "another user's" && geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    std::ofstream(victim) << "theirs";
    c.prepare();
    // What another user left there to redirect the next write and to be read back.
    fs::path app = own / kAppFolderName;
    fs::create_directories(app);
    fs::create_symlink(victim, app / "me.json.tmp");
    std::ofstream(app / "settings.json") << "{\"start_with_windows\": false}";

    AppFolder f = AppFolder::fromEnvironment();
    EXPECT_TRUE(f.writeJSON("me.json", Json::object()));
    EXPECT_EQ(slurp(victim), "theirs");
    EXPECT_TRUE(loadSettings(f).StartWithWindows) << "their settings are not read";
    EXPECT_FALSE(f.readFile("settings.json", 1 << 16));
    fs::remove_all(own);
  }
}

TEST_F(NoHome, OwnFolderIsMadePrivateAndALinkInItIsNotFollowed) {
  AppFolder f = AppFolder::fromEnvironment();
  EXPECT_EQ(f.path(), (own / kAppFolderName).string());
  struct stat st {};
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());

  std::ofstream(victim) << "theirs";
  fs::create_symlink(victim, f.file("me.json.tmp"));
  EXPECT_TRUE(f.writeJSON("me.json", Json::object()));
  EXPECT_EQ(slurp(victim), "theirs");
  fs::remove(f.file("me.json.tmp"));
  EXPECT_FALSE(f.writeJSON("me.json", Json::object()));
  EXPECT_EQ(slurp(f.file("me.json")), "{}");
}

}  // namespace
}  // namespace bv
