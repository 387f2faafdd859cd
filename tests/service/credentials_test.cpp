// The device token in token.bin: sealed with the user's key, opened only with the same
// keyring, and read as signed out whenever it cannot be opened. Runs inside a private keyring
// session; other sessions are started through the same helper script.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/appdir.h"
#include "service/credentials.h"
#include "tests/support/temp_dir.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "dev_5f2c9a0b7e4d4c1fa8e3b6d2c7f01e9a";

std::string readAll(const fs::path& p) { return readFileText(p.string(), 1 << 20).value_or(""); }

class Credentials : public ::testing::Test {
 protected:
  // The probe's exit status, run as `prefix token_probe mode` with the probe's variables set.
  int probe(const std::string& prefix, const std::string& mode, std::string* err = nullptr) {
    std::string errFile = (dir.path() / "probe.err").string();
    setenv("BV_PROBE_DIR", folder.path().c_str(), 1);
    setenv("BV_PROBE_TOKEN", kToken.c_str(), 1);
    std::string cmd = prefix + " '" TOKEN_PROBE "' " + mode + " 2>'" + errFile + "'";
    int status = std::system(cmd.c_str());
    if (err) *err = readAll(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bvtest::TempDir dir;
  AppFolder folder{(dir.path() / kAppFolderName).string()};
  fs::path tokenFile = folder.file("token.bin");
};

TEST_F(Credentials, SealedTokenSurvivesARestartAndOpensOnlyWithTheSameKeyring) {
  ASSERT_FALSE(saveToken(folder, kToken));
  EXPECT_EQ(fs::status(tokenFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::string stored = readAll(tokenFile);
  EXPECT_EQ(stored.find(kToken), std::string::npos);
  EXPECT_EQ(loadToken(folder), kToken);

  EXPECT_EQ(probe("", "load"), 0);            // a new process, same keyring
  EXPECT_EQ(probe(WITH_KEYRING, "load"), 1);  // another user's keyring: signed out
  EXPECT_EQ(readAll(tokenFile), stored);      // and the file is left alone
}

TEST_F(Credentials, KeyringKeptOnDiskOpensAgainAfterItsDaemonRestarts) {
  std::string keyring = (dir.path() / "keyring").string();
  std::string kept = std::string(WITH_KEYRING) + " --dir '" + keyring + "'";
  ASSERT_EQ(probe(kept, "save"), 0);
  EXPECT_EQ(probe(kept, "load"), 0);
  EXPECT_EQ(probe(WITH_KEYRING, "load"), 1);
  EXPECT_EQ(probe("", "load"), 1);  // this test's own keyring has another key
}

TEST_F(Credentials, WithoutASecretServiceTheTokenIsKeptWithAKeyOfItsOwnUntilOneAnswers) {
  const std::string noBus = "env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus DISPLAY=";
  std::string err;
  EXPECT_EQ(probe(noBus, "protect", &err), 10) << err;  // no service, not locked nor refused
  EXPECT_EQ(err.find(kToken), std::string::npos) << err;

  ASSERT_EQ(probe(noBus, "save", &err), 5) << err;
  fs::path keyFile = folder.file("token.key");
  for (const fs::path& f : {tokenFile, keyFile})
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(readAll(tokenFile).find(kToken), std::string::npos);
  EXPECT_EQ(probe(noBus, "load"), 0);  // a restart, still without one
  EXPECT_EQ(probe(noBus, "move"), 1);
  EXPECT_TRUE(fs::exists(keyFile));

  EXPECT_EQ(probe("", "move"), 0);  // the keyring answers now: the token moves in
  EXPECT_FALSE(fs::exists(keyFile));
  EXPECT_EQ(probe("", "load"), 0);
  EXPECT_EQ(probe(noBus, "load"), 4);  // sealed by the keyring: waits for it
}

TEST_F(Credentials, ALockedKeyringIsNeverOpenedAndTheTokenIsKeptBesideIt) {
  std::string keyring = (dir.path() / "keyring").string();
  std::string open = std::string(WITH_KEYRING) + " --dir '" + keyring + "'";
  std::string locked = open + " --locked";
  ASSERT_EQ(probe(open, "protect"), 0);  // the key is made while the keyring is open
  std::string err;
  EXPECT_EQ(probe(locked, "protect", &err), 11) << err;

  ASSERT_EQ(probe(locked, "save", &err), 5) << err;
  EXPECT_EQ(probe(locked, "load"), 0);  // a restart, still locked
  EXPECT_EQ(probe(open, "move"), 0);    // unlocked later: the token moves in
  EXPECT_FALSE(fs::exists(folder.file("token.key")));
  EXPECT_EQ(probe(locked, "load"), 4);
  EXPECT_EQ(probe(open, "load"), 0);

  ASSERT_EQ(probe(locked, "save"), 5);
  forgetCredentials(folder);  // signing out leaves no key behind
  EXPECT_FALSE(fs::exists(folder.file("token.key")));
}

TEST_F(Credentials, DamagedTokenFileMeansSignedOut) {
  ASSERT_FALSE(saveToken(folder, kToken));
  std::string good = readAll(tokenFile);
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x40;
  for (const std::string& text :
       {std::string(), std::string("BVP1"), good.substr(0, good.size() - 1), flipped, good + good,
        std::string(3 << 20, 'x'), kToken}) {
    std::ofstream(tokenFile, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(loadToken(folder), "") << "size " << text.size();
  }
  fs::remove(tokenFile);
  EXPECT_EQ(loadToken(folder), "");
  fs::create_directory(tokenFile);  // unreadable as a file
  EXPECT_EQ(loadToken(folder), "");
}

TEST_F(Credentials, EmptyTokenAndSignOutRemoveTheFiles) {
  EXPECT_FALSE(saveToken(folder, ""));  // nothing there: still fine
  ASSERT_FALSE(saveToken(folder, kToken));
  EXPECT_FALSE(saveToken(folder, ""));
  EXPECT_FALSE(fs::exists(tokenFile));

  ASSERT_FALSE(saveToken(folder, kToken));
  ASSERT_FALSE(saveMe(folder, Me{"s1", "Studio", "", 0, 1}));
  forgetCredentials(folder);
  EXPECT_FALSE(fs::exists(tokenFile));
  EXPECT_FALSE(fs::exists(folder.file("me.json")));
  forgetCredentials(folder);  // twice is fine
  EXPECT_EQ(loadToken(folder), "");
}

TEST_F(Credentials, NewTokenReplacesTheOld) {
  ASSERT_FALSE(saveToken(folder, "first"));
  ASSERT_FALSE(saveToken(folder, kToken));
  EXPECT_EQ(loadToken(folder), kToken);
}

}  // namespace
}  // namespace bv
