// brimvale-tool as a person or a script runs it: help, special files, exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

using bvtest::ProgramEnd;
using bvtest::runProgram;

// The program's path goes in front as argv[0]. A run that hangs is killed after 20 s and comes
// back with timedOut set and exitCode -1.
ProgramEnd tool(std::vector<std::string> args) {
  args.insert(args.begin(), BRIMVALE_TOOL_PATH);
  return runProgram(args, {}, std::chrono::seconds(20));
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Tool, HelpForEveryCommand) {
  ProgramEnd all = tool({"--help"});
  EXPECT_EQ(all.exitCode, 0);
  for (const char* cmd : {"scan", "exif", "prepare", "upload", "sign-in"}) {
    EXPECT_TRUE(has(all.out, "  brimvale-tool " + std::string(cmd))) << all.out;
    ProgramEnd one = tool({cmd, "--help"});
    EXPECT_EQ(one.exitCode, 0) << cmd;
    EXPECT_TRUE(has(one.out, "usage: brimvale-tool " + std::string(cmd))) << one.out;
    // Help that was asked for belongs on standard output, so standard error must stay empty.
    EXPECT_TRUE(one.err.empty()) << one.err;
  }
  std::string upload = tool({"upload", "-h"}).out;
  EXPECT_TRUE(has(upload, "Exit status"));
  // The spaces around each option make the match exact: "  --gallery " is not satisfied by the
  // entry for --gallery-title.
  for (const char* opt : {"--title", "--date", "--gallery", "--gallery-title", "--token-file",
                          "--limit-mbps", "--json", "--trace"})
    EXPECT_TRUE(has(upload, std::string("  ") + opt + " ")) << opt << " in " << upload;
  // An unknown command, by contrast, must fail and name itself on standard error.
  ProgramEnd unknown = tool({"frobnicate"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_TRUE(has(unknown.err, "unknown command frobnicate")) << unknown.err;
}

// Opening a pipe that has no writer can block, and /dev/zero never ends, so the tool has to refuse
// such files by their type rather than try to read them through.
TEST(Tool, SpecialFilesNeverBlockAndAreNamed) {
  bvtest::TempDir dir;
  std::string fifo = dir.sub("pipe.jpg").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // sub() creates parent folders only, so the folder itself is made on the next line.
  std::string folder = dir.sub("folder.jpg").string();
  std::filesystem::create_directory(folder);
  std::string big = dir.sub("big-token").string();
  // 5000 bytes is more than the tool accepts for a token file.
  std::ofstream(big) << std::string(5000, 't');
  std::string empty = dir.sub("empty-token").string();
  // Blanks and a newline alone must count as an empty token file.
  std::ofstream(empty) << "  \n";
  std::string text = dir.sub("notes.jpg").string();
  // The name ends in .jpg but the content is text, so the refusal has to come from the content.
  std::ofstream(text) << "just some words, no photo";
  // The photo folder is valid here, which leaves the token file as the thing to be refused.
  auto upload = [&](const std::string& tokenFile) {
    return std::vector<std::string>{"upload", "--token-file", tokenFile, "--title", "T", dir.str()};
  };
  // err is a part of the expected message, not the whole of standard error.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"exif", fifo}, fifo + ": not a regular file"},
      {{"exif", "/dev/zero"}, "/dev/zero: not a regular file"},
      {{"exif", folder}, folder + ": is a folder"},
      {{"exif", text}, text + ": not a JPEG, PNG or WebP photo"},
      {{"exif", dir.sub("gone.jpg").string()}, "gone.jpg: No such file or directory"},
      {{"prepare", fifo, dir.str()}, fifo + ": not a regular file"},
      {{"prepare", "/dev/zero", dir.str(), "--mime", "image/jpeg"},
       "/dev/zero: not a regular file"},
      {{"prepare", folder, dir.str()}, folder + ": is a folder"},
      {upload(fifo), "cannot read a token from " + fifo + ": not a regular file"},
      {upload("/dev/zero"), "cannot read a token from /dev/zero: not a regular file"},
      {upload(folder), "cannot read a token from " + folder + ": is a folder"},
      {upload(big), "cannot read a token from " + big + ": the file is too large"},
      {upload(empty), "cannot read a token from " + empty + ": the file is empty"},
  };
  for (const Case& c : cases) {
    ProgramEnd end = tool(c.args);
    // Checked apart from the exit status, so that a blocked run is told from one that failed with
    // the wrong status.
    EXPECT_FALSE(end.timedOut) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(end.exitCode, 1) << c.args[0] << " " << c.args[1] << ": " << end.err;
    EXPECT_TRUE(has(end.err, c.err)) << c.err << " in " << end.err;
  }
}

// A missing path makes the exit status 1 but must not stop the scan of the other paths.
TEST(Tool, ScanNamesAPathThatDoesNotExist) {
  bvtest::TempDir dir;
  std::ofstream(dir.sub("Shoot/a.jpg")) << "not checked by the scan";
  // sub() leaves the last component uncreated, so this path does not exist.
  std::string gone = dir.sub("Gone").string();
  ProgramEnd end = tool({"scan", dir.sub("Shoot").string(), gone});
  EXPECT_EQ(end.exitCode, 1);
  EXPECT_TRUE(has(end.err, gone + ": no such file or folder")) << end.err;
  EXPECT_TRUE(has(end.out, "\"suggested\": \"Shoot\""))
      << "the scan itself still goes on: " << end.out;
  EXPECT_TRUE(has(end.out, "a.jpg"));
  // The same folder alone gives 0, which ties the 1 above to the missing path.
  EXPECT_EQ(tool({"scan", dir.sub("Shoot").string()}).exitCode, 0);
}

// Arguments that cannot work are refused with the reason, before anything is asked of a service.
TEST(Tool, UploadSaysWhatIsWrongWithItsArguments) {
  bvtest::TempDir dir;
  // Each row holds the arguments under test and the reason expected after the "brimvale-tool
  // upload: " prefix.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--date", "20-06-2026"}, "--date \"20-06-2026\": give the date as YYYY-MM-DD"},
      {{"--date", "2026-13-01"}, "--date \"2026-13-01\": there is no month 13"},
      {{"--date", "2026-02-29"}, "--date \"2026-02-29\": February 2026 has no day 29"},
      {{"--limit-mbps", "fast"}, "--limit-mbps \"fast\": give a whole number of megabits"},
      {{"--limit-mbps", "-5"}, "--limit-mbps \"-5\": give a whole number of megabits"},
      {{"--colour"}, "unknown option --colour"},
      {{"--gallery", "g1"}, "give --title for a new gallery, or --gallery and --gallery-title"},
  };
  for (const Case& c : cases) {
    // This token file does not exist. Seeing the row's own message therefore shows that the
    // arguments are checked before the token is read.
    std::vector<std::string> args = {"upload", "--token-file", dir.sub("none").string()};
    // The --gallery row goes without --title, because it tests a gallery given without its
    // --gallery-title.
    bool titled = c.args[0] != "--gallery";
    if (titled) args.insert(args.end(), {"--title", "T"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir.str());
    ProgramEnd end = tool(args);
    EXPECT_EQ(end.exitCode, 1) << c.args[0];
    EXPECT_TRUE(has(end.err, "brimvale-tool upload: " + c.err)) << c.err << " in " << end.err;
    EXPECT_TRUE(has(end.err, "brimvale-tool upload --help")) << end.err;
  }
  // 2028 is a leap year and 2026 is not, so this date must pass. Reaching the complaint about the
  // missing token file proves that it did.
  EXPECT_TRUE(has(tool({"upload", "--title", "T", "--date", "2028-02-29", "--token-file",
                        dir.sub("none").string(), dir.str()})
                      .err,
                  "cannot read a token"))
      << "a leap day is a date";
}

}  // namespace
