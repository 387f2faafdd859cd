/*
 * Runs the folder scan on small trees built in a temporary folder and checks which photos it
 * finds, in what order and under which section, and what it reports as skipped or missing. The
 * fixture makes a fresh root for each test, creates files of a chosen size in it and turns a scan
 * into plain strings to compare. The last two tests need no files: they check the mime type by
 * extension and the natural order of names.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/item.h"  // the job item a scanned photo becomes
#include "photos/scan.h"

namespace bv {
namespace fs = std::filesystem;

// Owns a temporary folder for the length of one test; the paths given to file and dir are relative
// to it.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random numbers in the name keep test runs that share the temporary folder apart.
    fs::path p =
        fs::temp_directory_path() / ("bv-scan-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directory(p);
    root = p.string();
  }
  void TearDown() override { fs::remove_all(root); }

  // Creates root/rel with n bytes.
  std::string file(const std::string& rel, size_t n = 10) {
    // Missing parent folders are made on the way, so a test can name a deep path straight off. The
    // returned path has the system's separator, ready to compare with what the scan reports.
    fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << std::string(n, 'x');
    return p.make_preferred().string();
  }
  // With the system's own separator, as the scan joins paths.
  std::string dir(const std::string& rel) {
    return (fs::path(root) / rel).make_preferred().string();
  }

  // A photo without a section shows up with a leading slash, as in "/a.jpg".
  static std::vector<std::string> names(const Scan& s) {
    std::vector<std::string> out;
    for (const auto& it : s.Items) out.push_back(it->Section + "/" + it->Name);
    return out;
  }
  static std::vector<std::string> reasons(const Scan& s) {
    std::vector<std::string> out;
    // Skipped is unset when nothing was left out, which reads here as an empty list.
    if (s.Skipped)
      for (const auto& k : *s.Skipped) out.push_back(k.Name + ": " + k.Reason);
    return out;
  }

  std::string root;
};

using Names = std::vector<std::string>;

TEST_F(ScanTest, WeddingFolderSectionsOrderAndNaturalSort) {
  file("Smith/Getting ready/IMG_10.jpg");
  file("Smith/Getting ready/IMG_2.jpg");
  file("Smith/Ceremony/b.png");
  file("Smith/Ceremony/A.webp");
  file("Smith/cover.JPEG", 5);
  file("Smith/Day 1/Party/IMG_1.jpg");
  Scan s = ScanPaths({dir("Smith")});
  EXPECT_EQ(s.Suggested, "Smith");
  ASSERT_TRUE(s.Order);
  // Walk order is byte order: 'C' < 'D' < 'G' < 'c'.
  EXPECT_EQ(*s.Order, (Names{"Ceremony", "Party", "Getting ready", "Smith"}));
  // A photo's section is the folder directly around it, so "Day 1", which holds only a folder,
  // doesn't appear. Within a section, case is ignored and numbers count as numbers: A.webp before
  // b.png, IMG_2 before IMG_10.
  EXPECT_EQ(names(s),
            (Names{"Ceremony/A.webp", "Ceremony/b.png", "Party/IMG_1.jpg",
                   "Getting ready/IMG_2.jpg", "Getting ready/IMG_10.jpg", "Smith/cover.JPEG"}));
  // Five files of 10 bytes and the cover of 5.
  EXPECT_EQ(s.Bytes, 55);
  const Photo& cover = *s.Items.back();
  EXPECT_EQ(cover.Path, (fs::path(dir("Smith")) / "cover.JPEG").string());
  EXPECT_EQ(cover.Mime, "image/jpeg");
  EXPECT_EQ(cover.Ext, "jpg");
  EXPECT_EQ(Item(cover).Status, ItemStatus::wait);
  EXPECT_FALSE(s.Skipped);
}

TEST_F(ScanTest, SectionsMeetIgnoringCaseAndKeepFirstSpelling) {
  file("Shoot/A/Ceremony/1.jpg");
  file("Shoot/B/ceremony/2.jpg");
  file("Shoot/1 Prep/x.jpg");
  file("Shoot/10 Party/x.jpg");
  file("Shoot/2 Ceremony/x.jpg");
  Scan s = ScanPaths({dir("Shoot")});
  // Sections follow the byte order of the walk, not the natural one: after "1" a space sorts
  // before "0", and "10 Party" comes before "2 Ceremony". The two spellings of Ceremony share one
  // entry, while "2 Ceremony" stays a section of its own.
  EXPECT_EQ(*s.Order, (Names{"1 Prep", "10 Party", "2 Ceremony", "Ceremony"}));
  // The item keeps the spelling of its own folder; only the order list settles on the first one.
  EXPECT_EQ(names(s).back(), "ceremony/2.jpg");
  EXPECT_EQ(names(s)[3], "Ceremony/1.jpg");
}

TEST_F(ScanTest, LeftOutFilesAndSilentOnes) {
  // 25 * 1024 * 1024 bytes is still accepted; one byte more is too big.
  file("S/ok.jpg", 26214400);
  file("S/big.jpg", 26214401);
  file("S/empty.jpg", 0);
  file("S/photo.jpg.txt");
  file("S/raw.cr2");
  file("S/noext");
  // These names, and the hidden folder below, must vanish without an entry among the skipped, even
  // where the extension is a photo's.
  for (const char* quiet : {"Thumbs.db", "DESKTOP.INI", ".DS_Store", "._IMG_1.jpg", "~$notes.jpg"})
    file(std::string("S/") + quiet);
  file("S/.previews/p.jpg");
  Scan s = ScanPaths({dir("S")});
  EXPECT_EQ(names(s), (Names{"S/ok.jpg"}));
  EXPECT_EQ(reasons(s),
            (Names{"big.jpg: bigger than 25 MB", "empty.jpg: empty file", "noext: not a photo",
                   "photo.jpg.txt: not a photo", "raw.cr2: not a photo"}));
}

TEST_F(ScanTest, DroppedFilesHiddenFolderAndRepeatedPaths) {
  std::string a = file(".shoot/Day/a.jpg");
  std::string loose = file("loose.png");
  // The file first: it keeps the empty section; the folder walk then skips the same path.
  Scan s = ScanPaths({a, dir(".shoot"), loose, dir("gone"), loose});
  // The name comes from the first folder given, although a file was listed before it. No order is
  // set, because neither photo has a section.
  EXPECT_EQ(s.Suggested, ".shoot");
  EXPECT_EQ(names(s), (Names{"/a.jpg", "/loose.png"}));
  EXPECT_FALSE(s.Order);
  Scan only = ScanPaths({loose});
  EXPECT_EQ(only.Suggested, "");
  EXPECT_FALSE(only.Order);
  EXPECT_EQ(s.Missing, (Names{dir("gone")}));
  EXPECT_TRUE(only.Missing.empty());
  Scan none = ScanPaths({dir("gone")});
  EXPECT_TRUE(none.Items.empty());
  EXPECT_FALSE(none.Skipped);
  EXPECT_EQ(none.Missing, (Names{dir("gone")}));
}

TEST_F(ScanTest, TwoFoldersAndLinksNotFollowed) {
  file("One/x/1.jpg");
  file("Two/y/2.jpg");
  file("Outside/z/3.jpg");
  std::error_code ec;
  fs::create_directory_symlink(dir("Outside"), dir("One/linked"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here (Wine has none): " << ec.message();
  Scan s = ScanPaths({dir("One"), dir("Two")});
  EXPECT_EQ(s.Suggested, "One");
  EXPECT_EQ(*s.Order, (Names{"x", "y"}));
  // The link itself is reported as skipped, and the photo behind it must not turn up.
  EXPECT_EQ(reasons(s), (Names{"linked: not a photo"}));
}

TEST_F(ScanTest, AnUnreadableFolderIsSkippedWithItsReason) {
#ifdef _WIN32
  GTEST_SKIP() << "no permission bits to take away on Windows";
#else
  file("S/a.jpg");
  file("S/Private/b.jpg");
  file("S/Z/c.jpg");
  // Others need to read and enter the root, or the user switched to below could not reach S at
  // all.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir("S/Private"), fs::perms::none);
  // Root reads every folder, so the scan runs as a user without rights where the test is root.
  auto scanAsUser = [&] {
    // The group has to go first, since after giving up root the process may no longer change it.
    // Status 2 tells a failed switch from a wrong scan result, which is 1.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
    Scan s = ScanPaths({dir("S")});
    bool ok = names(s) == Names{"Z/c.jpg", "S/a.jpg"} &&
              reasons(s) == Names{"Private: folder cannot be read"};
    for (const auto& r : reasons(s)) std::fprintf(stderr, "%s\n", r.c_str());
    std::_Exit(ok ? 0 : 1);
  };
  // EXPECT_EXIT runs the scan in a child process, so the rights given up there stay intact in the
  // test itself. The exit status is the only result that comes back.
  EXPECT_EXIT(scanAsUser(), ::testing::ExitedWithCode(0), "");
  // Gives the rights back so that TearDown can empty and remove the folder.
  fs::permissions(dir("S/Private"), fs::perms::owner_all);
#endif
}

#ifndef _WIN32
TEST_F(ScanTest, ABackslashIsPartOfTheNameOnLinux) {
  file("S/Day\\One/a.jpg");
  file("S/Ceremony\\IMG_1.jpg");
  std::string loose = file("x\\y.jpg");
  Scan s = ScanPaths({dir("S"), loose});
  // The empty section sorts with the first one.
  EXPECT_EQ(names(s), (Names{"S/Ceremony\\IMG_1.jpg", "/x\\y.jpg", "Day\\One/a.jpg"}));
  EXPECT_EQ(*s.Order, (Names{"S", "Day\\One"}));
  // The path ends in a backslash that belongs to the name, so it must not be taken for the folder
  // S.
  EXPECT_EQ(ScanPaths({dir("S\\")}).Items.size(), 0u) << "no such folder";
}
#endif

TEST(MimeFor, ByLastExtension) {
  struct Case {
    const char *name, *mime, *ext;
  } cases[] = {{"a.jpg", "image/jpeg", "jpg"},
               {"PHOTO.JPEG", "image/jpeg", "jpg"},
               {"x.Png", "image/png", "png"},
               {"y.webp", "image/webp", "webp"},
               {"photo.jpg.txt", "", ""},
               {"noext", "", ""},
               {"jpg", "", ""},
               {".jpg", "image/jpeg", "jpg"}};
  for (auto c : cases) {
    MimeType m = mimeFor(c.name);
    EXPECT_EQ(m.mime, c.mime) << c.name;
    EXPECT_EQ(m.ext, c.ext) << c.name;
    // ok must be true exactly when a mime type is expected. A bare "jpg" has no dot and fails,
    // while ".jpg" counts as an extension.
    EXPECT_EQ(m.ok, *c.mime != 0) << c.name;
  }
}

// Runs of digits compare by value and letters without case, so IMG_02.jpg and img_2.JPG are
// neither less than the other. In x007b and x7a the numbers tie and the letters decide. The last
// pair has more digits than 64 bits can hold, so parsing into an integer would not do.
TEST(NatLess, NaturalOrderOfNames) {
  struct Case {
    const char *a, *b;
    bool less;
  } cases[] = {
      {"IMG_2.jpg", "IMG_10.jpg", true},
      {"IMG_10.jpg", "IMG_2.jpg", false},
      {"IMG_02.jpg", "img_2.JPG", false},
      {"img_2.JPG", "IMG_02.jpg", false},
      {"a", "ab", true},
      {"ab", "a", false},
      {"a", "a", false},
      {"B", "a", false},
      {"x9", "x10", true},
      {"x007b", "x7a", false},
      {"99999999999999999999", "100000000000000000000", true},
  };
  for (auto c : cases) EXPECT_EQ(natLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

}  // namespace bv
