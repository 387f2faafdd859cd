// The start-up entry names the installed program, also after a package upgrade replaced the
// file the running program was started from.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "platform/appdir.h"
#include "tests/support/config_sandbox.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

extern char** environ;

namespace bv {
namespace {

namespace fs = std::filesystem;

// Copies the probe to dest the way a package manager installs: a new file renamed over.
void install(const fs::path& dest) {
  fs::path fresh = dest.string() + ".dpkg-new";
  fs::copy_file(AUTOSTART_PROBE, fresh, fs::copy_options::overwrite_existing);
  fs::rename(fresh, dest);
}

TEST(Autostart, EntryNamesTheInstalledProgramAfterItWasReplaced) {
  struct Case {
    const char* name;
    bool byPath;  // started by its full path, else by its bare name as argv[0]
  };
  for (const Case& c : {Case{"started by its path", true}, Case{"started by its name", false}}) {
    SCOPED_TRACE(c.name);
    bvtest::ConfigSandbox sb;
    bvtest::TempDir dir;
    fs::path program = dir.sub("bin/brimvale-uploader");
    install(program);
    fs::path ready = dir.path() / "ready";
    setenv("BV_PROBE_READY", ready.c_str(), 1);
    std::string argv0 = c.byPath ? program.string() : "brimvale-uploader";
    char* argv[] = {argv0.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(bvtest::waitFor([&] { return fs::exists(ready); }));

    install(program);  // the upgrade
    kill(pid, SIGUSR1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string entry =
        readFileText(sb.root() + "/autostart/brimvale-uploader.desktop", 1 << 16).value_or("");
    EXPECT_NE(entry.find("\nExec=\"" + program.string() + "\" --background\n"), std::string::npos)
        << entry;
  }
  unsetenv("BV_PROBE_READY");
}

}  // namespace
}  // namespace bv
