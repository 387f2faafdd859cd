#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/system.h"
#include "tests/support/config_sandbox.h"

namespace bv {

TEST(Autostart, EntryWrittenWithQuotedProgramAndRemoved) {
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
  // The idle time is asked once per process; without a display it cannot be asked at all.
  if (!getenv("DISPLAY")) {
    EXPECT_FALSE(userBusy());
  }
}

}  // namespace bv
