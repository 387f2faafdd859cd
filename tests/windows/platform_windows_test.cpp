// The Windows platform layer: the Run key, DPAPI, the idle rule, the application folder and
// paths in any script or of any length.
#include <gtest/gtest.h>

#include <windows.h>
#include <dpapi.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>

#include "platform/appdir.h"
#include "base/path.h"
#include "photos/codecs/input.h"
#include "photos/scan.h"
#include "platform/dirlist.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/protect.h"
#include "platform/random.h"
#include "platform/sha256.h"
#include "platform/system.h"
#include "platform/windows/idle.h"
#include "platform/windows/wide.h"
#include "tests/support/config_sandbox.h"
#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

namespace bv {
namespace fs = std::filesystem;

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value as the registry API reads it back, with its type; none when absent.
std::optional<std::wstring> runValue(DWORD* type = nullptr) {
  wchar_t buf[4096];
  DWORD size = sizeof buf, t = 0;
  LSTATUS st =
      RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Brimvale Uploader", RRF_RT_ANY, &t, buf, &size);
  if (st != ERROR_SUCCESS) return std::nullopt;
  if (type) *type = t;
  // size is in bytes and counts the terminator: "ab" takes 6 bytes, and 6 / 2 - 1 gives 2
  // characters.
  return std::wstring(buf, size / sizeof(wchar_t) - 1);
}

const std::string kJapanese = "\xE7\xB5\x90\xE5\xA9\x9A\xE5\xBC\x8F";  // 結婚式
// The literal is split because a hex escape takes every hex digit that follows it: "\x99" directly
// before "cie" would be read as one longer number.
const std::string kPolish =
    "Zdj\xC4\x99"
    "cie \xC5\x9B"
    "lubne \xC5\x81\xC3\xB3"
    "d\xC5\xBA.jpg";  // Zdjęcie ślubne Łódź.jpg

void writeFile(const fs::path& p, const std::string& text) {
  // Parent folders are made first, since the stream does not create them, and binary mode keeps a
  // newline from becoming two bytes.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

// Works on the current user's real Run key, so it replaces any value already stored there and
// leaves none behind.
TEST(RunKey, QuotedProgramPathWrittenReadBackAndRemoved) {
  Result<std::string> self = programPath();
  ASSERT_FALSE(self.err) << self.err.text();
  EXPECT_NE(self.value.find("windows_tests.exe"), std::string::npos) << self.value;

  ASSERT_FALSE(setAutostart(true));
  DWORD type = 0;
  auto v = runValue(&type);
  ASSERT_TRUE(v);
  EXPECT_EQ(type, DWORD(REG_SZ));
  // The quotes keep a program path with spaces together as one argument, apart from --background.
  EXPECT_EQ(*v, L"\"" + wide(self.value) + L"\" --background");
  ASSERT_FALSE(setAutostart(true));  // replaced, not doubled
  EXPECT_EQ(runValue(), v);

  ASSERT_FALSE(setAutostart(false));
  EXPECT_FALSE(runValue());
  EXPECT_FALSE(setAutostart(false)) << "removing an absent value succeeds";
}

TEST(Protect, RoundTripsAndBlobsDifferFromThePlainBytes) {
  // The second text holds a zero byte and a byte that is not valid UTF-8. Its length of 4 is given
  // explicitly, because the string would otherwise end at the zero. The third is 1 MiB.
  for (std::string plain : {std::string("device-token-0123456789"), std::string("a\0b\xff", 4),
                            std::string(1 << 20, 'x')}) {
    Result<std::string> sealed = protect(plain);
    ASSERT_FALSE(sealed.err) << sealed.err.text();
    // Sealed bytes must not contain the plain text at any position.
    EXPECT_EQ(sealed.value.find(plain), std::string::npos);
    Result<std::string> opened = unprotect(sealed.value);
    ASSERT_FALSE(opened.err) << opened.err.text();
    EXPECT_EQ(opened.value, plain);
  }
}

TEST(Protect, ForeignDamagedAndEmptyBlobsAreRefused) {
  // Sealed with other key material (entropy that our calls never give), as a blob of another
  // user's key would be.
  std::string plain = "device-token";
  DATA_BLOB in{DWORD(plain.size()), reinterpret_cast<BYTE*>(plain.data())}, out{};
  std::string other = "another user's key";
  DATA_BLOB entropy{DWORD(other.size()), reinterpret_cast<BYTE*>(other.data())};
  ASSERT_TRUE(
      CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  std::string foreign(reinterpret_cast<char*>(out.pbData), out.cbData);
  // CryptProtectData allocates the output and the caller frees it, so the bytes are copied into
  // foreign first.
  LocalFree(out.pbData);
  EXPECT_TRUE(unprotect(foreign).err);

  Result<std::string> sealed = protect(plain);
  ASSERT_FALSE(sealed.err);
  std::string damaged = sealed.value;
  damaged[damaged.size() - 1] ^= 0x5a;  // in the signature at the end
  EXPECT_TRUE(unprotect(damaged).err);
  // One byte short, so a truncated blob has to be refused as well as an altered one.
  EXPECT_TRUE(unprotect(sealed.value.substr(0, sealed.value.size() - 1)).err);
  EXPECT_TRUE(unprotect("not a blob at all").err);
  EXPECT_TRUE(unprotect("").err);
}

// The age of the last input is now - last modulo 2^32, and it counts as busy below 60000. For 500
// and 4294967000 that is 296 up to the wrap plus 500, so 796. For 0 and 1 it is 4294967295, so
// idle.
TEST(Idle, TickDifferenceInUnsigned32Bits) {
  struct Case {
    uint32_t now, last;
    bool busy;
  } cases[] = {
      {100000, 100000 - 59999, true},
      {100000, 100000 - 60000, false},
      {100000, 100000, true},
      {500, 4294967000u, true},  // wrapped: 796 ms ago
      {59999, 0, true},
      {30000, 4294937296u, false},  // wrapped: exactly 60000 ms ago
      {0, 1, false},                // a last input "after" now: the long way round
  };
  for (const Case& c : cases)
    EXPECT_EQ(inputWithinMinute(c.now, c.last), c.busy) << c.now << " " << c.last;
  // The answer depends on the machine running the test, so it is not checked.
  IdleProbe().userBusy();  // the real calls load and answer without failing
}

TEST(System, ComputerNameRandomAndHash) {
  EXPECT_FALSE(deviceName().empty());
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_FALSE(secureRandom(a, sizeof a));
  ASSERT_FALSE(secureRandom(b, sizeof b));
  // Both buffers start as zeros, so a generator that reports success without filling them fails
  // here.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32),
            std::string(reinterpret_cast<char*>(b), 32));
  // The first and last bytes of the published digests are enough to catch a wrong algorithm or a
  // reversed byte order.
  auto h = sha256("abc");
  EXPECT_EQ(h[0], 0xba);
  EXPECT_EQ(h[31], 0xad);
  auto empty = sha256("");
  EXPECT_EQ(empty[0], 0xe3);
  EXPECT_EQ(empty[31], 0x55);
}

TEST(LocalClock, ZoneFromTZ) {
  bvtest::setEnv("TZ", "UTC0");
  LocalTime t = toLocal(1781964187);  // 2026-06-20T14:03:07Z
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.hour, 14);
  EXPECT_EQ(t.offsetSeconds, 0);
  // In TZ the number counts hours west of UTC, so EST5 is an offset of -18000 seconds and 14:03
  // becomes 9:03. No daylight rule is named, so June gets no extra hour.
  bvtest::setEnv("TZ", "EST5");
  t = toLocal(1781964187);
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(t.offsetSeconds, -5 * 3600);
  // The environment belongs to the whole process, so the zone is removed before other tests run.
  bvtest::unsetEnv("TZ");
}

TEST(AppFolder, UnderAppDataNamedInAnyScriptElseTheTemporaryFolder) {
  bvtest::TempDir tmp;
  std::string appData = pathUTF8(tmp.path() / utf8Path(kJapanese));
  bvtest::setEnv("AppData", appData);
  AppFolder folder = AppFolder::fromEnvironment();
  EXPECT_EQ(folder.path(), appData + "\\Brimvale Uploader");
  EXPECT_TRUE(fs::is_directory(utf8Path(folder.path())));
  ASSERT_FALSE(folder.writeJSONText("settings.json", "{}"));
  EXPECT_EQ(readFileText(folder.path() + "\\settings.json", 100), "{}");
  EXPECT_FALSE(folder.removeFile("settings.json"));

  // An empty AppData and an absent one must both lead to the temporary folder.
  bvtest::setEnv("AppData", "");
  std::string temp = pathUTF8(fs::temp_directory_path() / "Brimvale Uploader");
  EXPECT_EQ(AppFolder::fromEnvironment().path(), temp);
  bvtest::unsetEnv("AppData");
  EXPECT_EQ(AppFolder::fromEnvironment().path(), temp);
}

TEST(Paths, JapaneseFolderAndPolishFileThroughScanAndRead) {
  bvtest::TempDir tmp;
  fs::path wedding = tmp.path() / utf8Path(kJapanese);
  // Three bytes of a JPEG start plus the six of " photo" make the size of 9 checked below.
  writeFile(wedding / utf8Path("Ceremonia") / utf8Path(kPolish), "\xFF\xD8\xFF photo");
  std::vector<DirEntry> entries;
  ASSERT_TRUE(listDir(pathUTF8(wedding / "Ceremonia"), entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, kPolish);
  EXPECT_EQ(entries[0].size, 9);

  // Either separator, and a trailing one, name the same folder.
  std::string slashes = pathUTF8(wedding);
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  for (std::string given : {pathUTF8(wedding), pathUTF8(wedding) + "\\", slashes + "/"}) {
    Scan s = ScanPaths({given});
    // The suggested name comes from the scanned folder and the section from the subfolder that
    // holds the photo, so a trailing separator must not leave the name empty.
    EXPECT_EQ(s.Suggested, kJapanese) << given;
    ASSERT_EQ(s.Items.size(), 1u) << given;
    EXPECT_EQ(s.Items[0]->Name, kPolish);
    EXPECT_EQ(s.Items[0]->Section, "Ceremonia");
    PhotoFile f;
    ASSERT_FALSE(f.open(s.Items[0]->Path)) << s.Items[0]->Path;
    char head[3];
    EXPECT_EQ(f.read(head, 3), 3u);
  }
}

TEST(Paths, LongerThanTheClassicLimit) {
  bvtest::TempDir tmp;
  // Lengths here are UTF-8 bytes. Each added level is 50: a separator, 40 letters and 9 bytes for
  // the three Japanese characters.
  std::string dir = tmp.str();
  while (dir.size() < 300) dir += "\\" + std::string(40, 'd') + kJapanese;
  makePrivateDirs(dir);
  std::string file = dir + "\\" + kPolish;
  ASSERT_GT(file.size(), 300u);
  ASSERT_FALSE(writePrivateFile(file, "\xFF\xD8\xFF long"));
  EXPECT_EQ(readFileText(file, 100), "\xFF\xD8\xFF long");
  // Windows takes paths with this prefix beyond the classic limit. Searching backwards from
  // position 0 can only match at the very start.
  EXPECT_EQ(utf8Path(file).native().rfind(L"\\\\?\\", 0), 0u) << "the long form is used";
  std::vector<DirEntry> entries;
  ASSERT_TRUE(listDir(dir, entries));
  ASSERT_EQ(entries.size(), 1u);
  Scan s = ScanPaths({tmp.str()});
  ASSERT_EQ(s.Items.size(), 1u);
  // Three marker bytes plus the five of " long".
  EXPECT_EQ(s.Items[0]->Size, 8);
  PhotoFile f;
  EXPECT_FALSE(f.open(s.Items[0]->Path));
}

}  // namespace bv

namespace bv {

TEST(OpenRegularFile, FilesOpenFoldersAndDevicesAreRefused) {
  bvtest::TempDir tmp;
  std::string file = pathUTF8(tmp.path() / utf8Path(kPolish));
  writeFile(utf8Path(file), "bytes");
  Result<std::unique_ptr<std::streambuf>> ok = openRegularFile(file);
  ASSERT_FALSE(ok.err) << ok.err.text();
  char buf[8];
  // Eight bytes are asked for and the file has five, so the short count shows that reading stops
  // at its end.
  EXPECT_EQ(ok.value->sgetn(buf, sizeof buf), 5);
  struct Case {
    std::string path;
    // True where the path exists but is no regular file, which must give errNotRegularFile. A
    // missing file must fail with some other error, so callers can tell the two apart.
    bool special;
  } cases[] = {{tmp.str(), true}, {"NUL", true}, {tmp.str() + "\\gone.jpg", false}};
  for (const auto& c : cases) {
    Result<std::unique_ptr<std::streambuf>> r = openRegularFile(c.path);
    EXPECT_TRUE(r.err) << c.path;
    EXPECT_EQ(is(r.err, errNotRegularFile), c.special) << c.path << ": " << r.err.text();
  }
}

}  // namespace bv
