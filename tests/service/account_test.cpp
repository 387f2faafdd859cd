// The stored account record and the choice between it and the service's answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/appdir.h"
#include "service/credentials.h"
#include "tests/support/temp_dir.h"

#ifdef BRIMVALE_HAVE_DEVSERVICE_HARNESS
#include "tests/support/devservice_harness.h"
#endif

namespace bv {
namespace {

namespace fs = std::filesystem;

Me sample() { return Me{"s1", "Anna <&> Ben", "anna", 1234, 10737418240}; }

// The temporary stream is closed at the end of the statement, so the text is on file before the
// caller reads it. Binary mode keeps line ends as given.
void writeText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

TEST(Account, StoredInTheTextFormAndReadBack) {
  bvtest::TempDir dir;
  AppFolder folder((dir.path() / kAppFolderName).string());
  // A returned Error is true when something failed, so ASSERT_FALSE here demands success.
  ASSERT_FALSE(saveMe(folder, sample()));
  auto text = readFileText(folder.file("me.json"), 1 << 20);
  ASSERT_TRUE(text);
  // Compared as one exact string: key order, the one-space indent, the escapes and the absence of
  // a final newline all belong to the stored form.
  EXPECT_EQ(*text,
            "{\n \"studio_id\": \"s1\",\n \"studio_name\": \"Anna \\u003c\\u0026\\u003e Ben\",\n"
            " \"studio_slug\": \"anna\",\n \"storage_used_bytes\": 1234,\n"
            " \"storage_limit_bytes\": 10737418240\n}");
#ifndef _WIN32  // no permission bits: the profile folder keeps it private
  // Masking with perms::all leaves the nine read, write and execute bits, which must come to 0600.
  EXPECT_EQ(fs::status(folder.file("me.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  std::optional<Me> back = loadMe(folder);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->StudioName, "Anna <&> Ben");
  EXPECT_EQ(back->Limit, 10737418240);
}

TEST(Account, DamagedRecordIsNone) {
  bvtest::TempDir dir;
  AppFolder folder(dir.str());
  EXPECT_FALSE(loadMe(folder));  // missing
  // In turn: no text, a cut-off object, a wrong top-level type, a wrong field type, and text left
  // over after a complete value. None may come back as a Me with default fields.
  for (const char* text : {"", "{", "[]", "{\"studio_id\": 5}", "null x"}) {
    writeText(dir.path() / "me.json", text);
    EXPECT_FALSE(loadMe(folder)) << text;
  }
}

TEST(Account, StoredRecordStandsInOnlyWhenOffline) {
  Me stored = sample();
  // The IDs differ so that the result shows its source: s2 is the service's answer, s1 the stored
  // record.
  Me fresh{"s2", "Fresh", "", 0, 1};
  Me noStudio = sample();
  // A record with an empty studio ID counts as no record, so being offline stays an error.
  noStudio.StudioID = "";
  struct Case {
    const char* name;
    Result<Me> fetched;
    std::optional<Me> stored;
    std::string studio;  // empty: an error
    Error err;
  } cases[] = {
      {"online", fresh, stored, "s2", {}},
      {"offline with a record", errNoInternet, stored, "s1", {}},
      {"offline, wrapped", wrap(errNoInternet, "me"), stored, "s1", {}},
      {"offline without a record", errNoInternet, std::nullopt, "", errNoInternet},
      {"offline, record without studio", errNoInternet, noStudio, "", errNoInternet},
      {"refused", errNotConnected, stored, "", errNotConnected},
  };
  // The stored record replaces errNoInternet, also when that error is wrapped. A refusal passes
  // through although a record is there: errNotConnected with stored s1 still gives
  // errNotConnected.
  for (const Case& c : cases) {
    Result<Me> r = accountOrStored(c.fetched, c.stored);
    if (c.studio.empty()) {
      EXPECT_TRUE(is(r.err, c.err)) << c.name;
    } else {
      EXPECT_FALSE(r.err) << c.name;
      EXPECT_EQ(r.value.StudioID, c.studio) << c.name;
    }
  }
}

#ifdef BRIMVALE_HAVE_DEVSERVICE_HARNESS

// Nothing listens on port 1 of the loopback address.
constexpr const char* kDeadAddress = "http://127.0.0.1:1";

// The steps build on each other: the first fetch writes the record the offline step falls back on,
// and the token may be revoked only after that fetch has used it.
TEST(Account, FetchStoresWhatItUses) {
  bvtest::DevService dev;
  ASSERT_TRUE(dev.ok()) << dev.startError();
  bvtest::TempDir dir;
  AppFolder folder(dir.str());
  std::string token = dev.mintToken();
  const Context ctx = Context::background();

  Result<Me> me = fetchAccount(ctx, *NewAPI(token, dev.baseURL()), folder);
  ASSERT_FALSE(me.err) << me.err.text();
  EXPECT_EQ(me.value.StudioName, "Demo Studio");
  ASSERT_TRUE(loadMe(folder));
  EXPECT_EQ(loadMe(folder)->StudioID, me.value.StudioID);
  std::string before = *readFileText(folder.file("me.json"), 1 << 20);

  // Offline: the stored record, written back unchanged.
  Result<Me> offline = fetchAccount(ctx, *NewAPI(token, kDeadAddress), folder);
  ASSERT_FALSE(offline.err) << offline.err.text();
  EXPECT_EQ(offline.value.StudioID, me.value.StudioID);
  // Comparing the bytes, not just the fields, shows that an offline start leaves the file's
  // content as it was.
  EXPECT_EQ(*readFileText(folder.file("me.json"), 1 << 20), before);

  // Refused: the error, and the stored record stays as it was.
  dev.revokeToken(token);
  Result<Me> refused = fetchAccount(ctx, *NewAPI(token, dev.baseURL()), folder);
  EXPECT_TRUE(is(refused.err, errNotConnected));
  EXPECT_EQ(*readFileText(folder.file("me.json"), 1 << 20), before);

  // Offline without a usable record.
  forgetCredentials(folder);
  // The same unreachable address succeeded above while the record existed. With the record
  // forgotten, the network error comes through, and the failed fetch leaves no new file behind.
  EXPECT_TRUE(is(fetchAccount(ctx, *NewAPI(token, kDeadAddress), folder).err, errNoInternet));
  EXPECT_FALSE(fs::exists(dir.path() / "me.json"));
}

#endif

}  // namespace
}  // namespace bv
