// The device API over real HTTP: accounts, galleries, sections, photos and their refusals.
#include <gtest/gtest.h>

#include "tests/support/devservice_harness.h"

namespace {

using bvtest::DevService;
using bvtest::HttpAnswer;
using nlohmann::json;

// One service process state is shared by the whole suite and reset before a test starts, so tests
// must not rely on galleries or tokens left by another. The token and studio ID are fetched again
// after the reset.
class DeviceAPI : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bvtest::DevServiceOptions opts;
    opts.studio = "Lumen & Co";
    opts.quota = 5000000;
    dev = std::make_unique<DevService>(opts);
  }
  static void TearDownTestSuite() { dev.reset(); }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so a service that did not start is
    // reported once with its own error.
    ASSERT_TRUE(dev->ok()) << dev->startError();
    ASSERT_TRUE(dev->reset());
    token = dev->mintToken();
    ASSERT_FALSE(token.empty());
    studioID = dev->demoStudioID();
  }

  HttpAnswer call(const std::string& name, const json& body) {
    return dev->api("/api/device/" + name, body, token);
  }

  // A photo row whose three keys are stored and completed.
  json uploadedRow(const std::string& galleryID, const std::string& id,
                   const std::string& setID = "") {
    std::string base = "studios/" + studioID + "/" + galleryID;
    json row = {{"id", id},
                {"gallery_id", galleryID},
                {"set_id", setID},
                {"filename", id + ".JPG"},
                {"mime", "image/jpeg"},
                {"width", 6000},
                {"height", 4000},
                {"taken_at", "2024-06-15T14:03:27Z"},
                {"key_orig", base + "/orig/" + id + ".jpg"},
                {"key_web", base + "/web/" + id + ".jpg"},
                {"key_thumb", base + "/thumb/" + id + ".jpg"}};
    // The three bodies have different sizes, 1, 2 and 1234 bytes, so a test can tell which of them
    // the service measured or served.
    EXPECT_TRUE(dev->storeBody(token, row["key_thumb"], "image/jpeg", "t"));
    EXPECT_TRUE(dev->storeBody(token, row["key_web"], "image/jpeg", "wb"));
    EXPECT_TRUE(dev->storeBody(token, row["key_orig"], "image/jpeg", std::string(1234, 'x')));
    return row;
  }

  static std::unique_ptr<DevService> dev;
  std::string token, studioID;
};

std::unique_ptr<DevService> DeviceAPI::dev;

TEST_F(DeviceAPI, MeDescribesTheDemoStudio) {
  HttpAnswer a = call("me", json::object());
  ASSERT_EQ(a.status, 200) << a.body;
  json me = a.json();
  EXPECT_EQ(me["studio_id"], studioID);
  EXPECT_EQ(me["studio_name"], "Lumen & Co");
  EXPECT_EQ(me["studio_slug"], "");
  EXPECT_EQ(me["storage_limit_bytes"], 5000000);
  // Only the type is checked, as the amount used depends on what the reset state holds.
  EXPECT_TRUE(me["storage_used_bytes"].is_number_integer());
}

TEST_F(DeviceAPI, RefusesCallsWithoutAValidToken) {
  std::string revoked = dev->mintToken();
  // The result is the number of tokens revoked. Checking it proves that the token existed, so its
  // refusal below comes from the revocation and not from a token that was never known.
  ASSERT_EQ(dev->revokeToken(revoked), 1);
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
  } cases[] = {
      {"no header", {}},
      {"other scheme", {{"Authorization", "Bearer " + token}}},
      {"unknown token", {{"Authorization", "Device 0123456789abcdef"}}},
      {"empty token", {{"Authorization", "Device "}}},
      {"revoked token", {{"Authorization", "Device " + revoked}}},
  };
  // Five kinds of bad header on three paths give the same status and message, so the answer does
  // not tell a revoked token from an unknown one.
  for (const char* path : {"/api/device/me", "/api/device/galleries", "/api/device/upload-url"}) {
    for (const Case& c : cases) {
      HttpAnswer a = dev->post(path, "{}", c.headers);
      EXPECT_EQ(a.status, 401) << path << ": " << c.name;
      EXPECT_EQ(a.json().value("error", ""), "This computer is not connected.") << c.name;
    }
  }
}

TEST_F(DeviceAPI, NewGalleriesAreDraftsWithTheirOwnSlugs) {
  // The titles are equal once the spaces around the first are trimmed, so the slug cannot come
  // from the title alone.
  HttpAnswer first = call("gallery", {{"title", "  Anna & Ben  "}, {"date", "2024-06-15"}});
  HttpAnswer second = call("gallery", {{"title", "Anna & Ben"}, {"date", ""}});
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second.status, 200) << second.body;
  json g1 = first.json()["gallery"], g2 = second.json()["gallery"];
  EXPECT_EQ(g1["title"], "Anna & Ben");
  EXPECT_EQ(g1["event_date"], "2024-06-15");
  EXPECT_EQ(g1["status"], "draft");
  EXPECT_EQ(g1["photo_count"], 0);
  EXPECT_EQ(g1["cover_url"], "");
  EXPECT_FALSE(g1["slug"].get<std::string>().empty());
  EXPECT_NE(g1["slug"], g2["slug"]);
  EXPECT_NE(g1["id"], g2["id"]);

  json list = call("galleries", json::object()).json()["galleries"];
  // More than two are allowed, since only the order of the newest two matters here.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], g2["id"]) << "newest first";
  EXPECT_EQ(list[1]["id"], g1["id"]);
}

TEST_F(DeviceAPI, RefusesBadGalleryRequests) {
  // An empty date is accepted elsewhere in these tests, but a date left out is refused by name.
  // The day is checked against the calendar: 2023-02-29 fails because 2023 is no leap year.
  struct Case {
    json body;
    const char* error;
  } cases[] = {
      {{{"title", ""}, {"date", ""}}, "Give the gallery a name."},
      {{{"title", " \t "}, {"date", ""}}, "Give the gallery a name."},
      {{{"title", "X"}, {"date", "2024-02-30"}}, "The date must be year-month-day."},
      {{{"title", "X"}, {"date", "2023-02-29"}}, "The date must be year-month-day."},
      {{{"title", "X"}, {"date", "2024-13-01"}}, "The date must be year-month-day."},
      {{{"title", "X"}, {"date", "15.06.2024"}}, "The date must be year-month-day."},
      {{{"title", "X"}}, "Missing or invalid \"date\"."},
      {{{"title", 5}, {"date", ""}}, "Missing or invalid \"title\"."},
  };
  for (const Case& c : cases) {
    HttpAnswer a = call("gallery", c.body);
    EXPECT_EQ(a.status, 400) << c.body.dump();
    EXPECT_EQ(a.json().value("error", ""), c.error) << c.body.dump();
  }
  // The counterpart to the refused 2023 date: 2024 is a leap year, so February 29 exists.
  EXPECT_EQ(call("gallery", {{"title", "Leap"}, {"date", "2024-02-29"}}).status, 200);
}

TEST_F(DeviceAPI, SectionsAreFoundByNameWithoutRegardToCase) {
  std::string g = dev->createGallery(token, "Sections");
  // Returns the raw JSON value, not a string, because an empty name is answered with a null
  // set_id.
  auto section = [&](const std::string& name) {
    HttpAnswer a = call("section", {{"gallery_id", g}, {"name", name}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["set_id"];
  };
  json ceremony = section("Ceremony");
  ASSERT_TRUE(ceremony.is_string());
  EXPECT_EQ(section("CEREMONY"), ceremony);
  EXPECT_EQ(section("ceremony"), ceremony);
  json party = section("Été Ölfest");
  EXPECT_NE(party, ceremony);
  EXPECT_EQ(section("ÉTÉ ÖLFEST"), party) << "letters beyond A-Z are lower-cased too";
  // Neither spelling is stored yet, so whichever call runs first creates the section and the other
  // must find it.
  EXPECT_EQ(section("ΣΟΦΙΑ"), section("σοφια"));
  EXPECT_TRUE(section("").is_null());

  json stored = dev->state()["sections"];
  int named = 0;
  // The state lists sections of other galleries too, so both the gallery and the ID are compared.
  // One hit after three spellings shows that the later calls added no row.
  for (const auto& s : stored)
    if (s["gallery_id"] == g && s["id"] == ceremony) {
      ++named;
      EXPECT_EQ(s["name"], "Ceremony");
    }
  EXPECT_EQ(named, 1) << "the first spelling is kept";
}

TEST_F(DeviceAPI, RegisteredPhotosAreListedWithSectionAndSize) {
  std::string g = dev->createGallery(token, "Wedding");
  std::string set = call("section", {{"gallery_id", g}, {"name", "Party"}}).json()["set_id"];
  HttpAnswer inSection = call("photo", uploadedRow(g, "p1", set));
  HttpAnswer loose = call("photo", uploadedRow(g, "p2"));
  ASSERT_EQ(inSection.status, 200) << inSection.body;
  ASSERT_EQ(loose.status, 200) << loose.body;

  json photos = call("existing", {{"gallery_id", g}}).json()["photos"];
  ASSERT_EQ(photos.size(), 2u);
  // The row sends no size, so 1234 can only come from the stored original.
  EXPECT_EQ(photos[0], json({{"filename", "p1.JPG"}, {"set_id", set}, {"orig_size_bytes", 1234}}));
  // The empty set_id sent for this photo is listed as null, not as an empty text.
  EXPECT_EQ(photos[1],
            json({{"filename", "p2.JPG"}, {"set_id", nullptr}, {"orig_size_bytes", 1234}}));

  // Galleries are listed newest first, so index 0 is the one made in this test.
  json gallery = call("galleries", json::object()).json()["galleries"][0];
  EXPECT_EQ(gallery["photo_count"], 2);
  // The cover is the thumbnail of p1, the photo registered first. Fetching the address must give
  // "t", the body stored under the thumb key.
  std::string cover = gallery["cover_url"];
  EXPECT_NE(cover.find("/media/studios/" + studioID + "/" + g + "/thumb/p1.jpg"),
            std::string::npos);
  EXPECT_EQ(dev->get(cover).body, "t");
}

TEST_F(DeviceAPI, RegisteringTheSameRowAgainSucceedsButADifferentOneIsRefused) {
  std::string g = dev->createGallery(token, "Twice");
  json row = uploadedRow(g, "again");
  ASSERT_EQ(call("photo", row).status, 200);
  // An equal row is answered like the first one, so a client that lost the answer can send it
  // again without making a second photo.
  EXPECT_EQ(call("photo", row).status, 200);
  json changed = row;
  changed["filename"] = "other.jpg";
  HttpAnswer a = call("photo", changed);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.json()["error"], "This photo is already registered.");
  // A new ID does not free the keys: they stay bound to the photo that registered them first.
  json sameKeys = row;
  sameKeys["id"] = "again2";
  EXPECT_EQ(call("photo", sameKeys).json()["error"], "This file is already used by another photo.");
  // Four calls were made, two of them answered with 200, and still only one photo exists.
  EXPECT_EQ(call("existing", {{"gallery_id", g}}).json()["photos"].size(), 1u);
}

TEST_F(DeviceAPI, RefusesPhotosWhoseFilesAreNotComplete) {
  std::string g = dev->createGallery(token, "Refusals");
  std::string other = dev->createGallery(token, "Other");
  std::string otherSet = call("section", {{"gallery_id", other}, {"name", "X"}}).json()["set_id"];
  // Stored and completed but not registered until the end, so the cases below start from a row
  // that would be accepted.
  json good = uploadedRow(g, "good");

  // A key whose body was stored but never completed.
  std::string pending = "studios/" + studioID + "/" + g + "/web/pending.jpg";
  // Asking for the link and sending the body is only part of an upload. Without the completing
  // call the file still counts as not uploaded.
  json link = call("upload-url", {{"key", pending}, {"mime", "image/jpeg"}, {"size", 2}}).json();
  ASSERT_EQ(dev->put(link["put_url"], "ab", "image/jpeg").status, 200);

  // The other studio's file is stored and completed with that studio's own token, so the 403 is
  // about ownership and not about a missing file.
  std::string otherStudio = dev->addStudio("Elsewhere");
  std::string otherToken = dev->mintToken(otherStudio);
  std::string foreign = "studios/" + otherStudio + "/x/orig/f.jpg";
  ASSERT_TRUE(dev->storeBody(otherToken, foreign, "image/jpeg", "f"));

  struct Case {
    const char* what;
    const char* key;
    json value;
    int status;
    const char* error;
  } cases[] = {
      {"not completed", "key_web", pending, 400, "The file for key_web was not uploaded."},
      {"never asked for", "key_thumb", "studios/" + studioID + "/" + g + "/thumb/none.jpg", 400,
       "The file for key_thumb was not uploaded."},
      {"another studio's file", "key_orig", foreign, 403,
       "The file for key_orig belongs to another studio."},
      {"unknown gallery", "gallery_id", "no-such-gallery", 404, "Gallery not found."},
      {"another gallery's section", "set_id", otherSet, 404, "Section not found."},
      {"zero width", "width", 0, 400, "Missing or invalid \"width\"."},
      {"width as text", "width", "6000", 400, "Missing or invalid \"width\"."},
      {"id with a slash", "id", "a/b", 400, "Missing or invalid \"id\"."},
      {"taken_at as number", "taken_at", 5, 400, "Missing or invalid \"taken_at\"."},
  };
  // A fresh copy with one member replaced keeps the cases apart, so the expected message can only
  // come from that member.
  for (const Case& c : cases) {
    json row = good;
    row[c.key] = c.value;
    HttpAnswer a = call("photo", row);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
    EXPECT_EQ(a.json().value("error", ""), c.error) << c.what;
  }
  // Checked before the good row is sent: a refused row must leave no photo behind.
  EXPECT_TRUE(call("existing", {{"gallery_id", g}}).json()["photos"].empty());
  EXPECT_EQ(call("photo", good).status, 200) << "the untouched row is fine";
}

TEST_F(DeviceAPI, StudiosSeeOnlyTheirOwnGalleries) {
  std::string mine = dev->createGallery(token, "Mine");
  std::string otherToken = dev->mintToken(dev->addStudio("Rival", "rival"));
  json theirs = dev->api("/api/device/galleries", json::object(), otherToken).json();
  // Looping over a null value does nothing, so without this check a refused call would pass the
  // loop below.
  ASSERT_TRUE(theirs["galleries"].is_array());
  for (const auto& g : theirs["galleries"]) EXPECT_NE(g["id"], mine);
  // Another studio's gallery is answered with 404, like an ID that does not exist. The upload link
  // below gets 403 instead, because the key itself names the studio.
  EXPECT_EQ(dev->api("/api/device/existing", {{"gallery_id", mine}}, otherToken).status, 404);
  EXPECT_EQ(
      dev->api("/api/device/section", {{"gallery_id", mine}, {"name", "A"}}, otherToken).status,
      404);
  HttpAnswer a = dev->api("/api/device/upload-url",
                          {{"key", "studios/" + studioID + "/" + mine + "/orig/x.jpg"},
                           {"mime", "image/jpeg"},
                           {"size", 1}},
                          otherToken);
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.json()["error"], "This key belongs to another studio.");
}

}  // namespace
