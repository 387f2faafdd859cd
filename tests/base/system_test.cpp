#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/system.h"
#include "tests/support/config_sandbox.h"

namespace bv {

TEST(Autostart, EntryWrittenWithQuotedProgramAndRemoved) {
#ifdef _WIN32
  GTEST_SKIP() << "the XDG autostart entry is Linux's; tests/windows covers the Run key";
#endif
  bvtest::ConfigSandbox sb;
  std::string entry = sb.root() + "/autostart/brimvale-uploader.desktop";
  ASSERT_FALSE(setAutostart(true));
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  Result<std::string> self = programPath();
  ASSERT_FALSE(self.err);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"" + self.value + "\" --background\n"), std::string::npos) << text;
  ASSERT_FALSE(setAutostart(true));  // written again over the old one
  ASSERT_FALSE(setAutostart(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(setAutostart(false));  // already gone: still fine
}

TEST(System, NameAndIdleWithoutADisplay) {
  EXPECT_FALSE(deviceName().empty());
#ifndef _WIN32  // Windows asks its last-input tick; tests/windows checks that rule
  EXPECT_FALSE(IdleProbe("").userBusy());
  EXPECT_FALSE(IdleProbe(":none").userBusy());
#endif
}

// The display server and the FIFO below are Linux's; tests/windows opens files on Windows.
#ifndef _WIN32

namespace {

// A display server of the test's own, on a free display number.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    char c;
    std::string number;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~Xvfb() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace

// Each probe has its own connection; a display that goes away reads as not busy and the
// process goes on.
TEST(IdleProbe, ALostDisplayReadsAsNotBusy) {
  Xvfb x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  IdleProbe probe(x.name()), other(x.name());
  EXPECT_TRUE(probe.userBusy());  // a new server: its idle time is below a minute
  EXPECT_TRUE(other.userBusy());
  x.stop();
  EXPECT_FALSE(probe.userBusy());
  EXPECT_FALSE(probe.userBusy());
  EXPECT_FALSE(other.userBusy());
}

// Only regular files are opened; anything else is refused at once, never waited on.
TEST(OpenRegularFile, RefusesWhatIsNoRegularFile) {
  bvtest::ConfigSandbox sb;
  std::string file = sb.root() + "/a.jpg", fifo = sb.root() + "/fifo", gone = sb.root() + "/gone";
  std::ofstream(file) << "bytes";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Result<std::unique_ptr<std::streambuf>> ok = openRegularFile(file);
  ASSERT_FALSE(ok.err) << ok.err.text();
  char buf[8];
  EXPECT_EQ(ok.value->sgetn(buf, sizeof buf), 5);
  struct Case {
    std::string path;
    bool special;
  } cases[] = {{fifo, true}, {"/dev/zero", true}, {sb.root(), true}, {gone, false}};
  for (const auto& c : cases) {
    Result<std::unique_ptr<std::streambuf>> r = openRegularFile(c.path);
    EXPECT_TRUE(r.err) << c.path;
    EXPECT_EQ(is(r.err, errNotRegularFile), c.special) << c.path;
    EXPECT_EQ(r.err.text().rfind("open " + c.path + ": ", 0), 0u) << r.err.text();
  }
}
#endif

}  // namespace bv
