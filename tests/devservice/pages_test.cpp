// The site's pages: the studio page with its galleries and thumbnails, and public gallery pages.
#include <gtest/gtest.h>

#include "tests/support/devservice_harness.h"

namespace {

using bvtest::DevService;
using bvtest::HttpAnswer;
using nlohmann::json;

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Fixture for the HTML pages. The studio and device names hold angle brackets on purpose, so a
// page that prints either without escaping fails the checks. The service and its galleries are
// shared by the tests without a reset, so each test finds its own gallery by id or slug.
class Pages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bvtest::DevServiceOptions opts;
    opts.studio = "Fern <Studio>";
    opts.studioSlug = "fern";
    dev = std::make_unique<DevService>(opts);
  }
  static void TearDownTestSuite() { dev.reset(); }
  void SetUp() override {
    ASSERT_TRUE(dev->ok()) << dev->startError();
    token = dev->mintToken("", "Desk <PC>");
  }
  // Returns a copy of the gallery's entry in the service's state, or null if no gallery has the
  // id.
  json galleryRecord(const std::string& id) {
    json s = dev->state();
    for (const auto& g : s["galleries"])
      if (g["id"] == id) return g;
    return nullptr;
  }

  static std::unique_ptr<DevService> dev;
  std::string token;
};

std::unique_ptr<DevService> Pages::dev;

TEST_F(Pages, StudioPageShowsEachGalleryWithItsThumbnails) {
  // The title would run script if it reached the page as markup. The section and file names below
  // carry other characters that HTML must escape.
  std::string g = dev->createGallery(token, "<img src=x onerror=alert(1)> Wedding", "2024-06-15");
  std::string set =
      dev->api("/api/device/section", {{"gallery_id", g}, {"name", "Party & <Dance>"}}, token)
          .json()["set_id"];
  std::string photo = dev->seedPhoto(token, g, set, "\"quoted\".jpg");
  ASSERT_FALSE(photo.empty());

  HttpAnswer page = dev->get("/studio.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  const std::string& html = page.body;
  EXPECT_TRUE(contains(html, "id=\"gallery/" + g + "/photos\""))
      << "the fragment of a gallery's photo page";
  EXPECT_TRUE(contains(html, "id=\"profile\""));
  EXPECT_TRUE(contains(html, "&lt;img src=x onerror=alert(1)&gt; Wedding"));
  // Real thumbnails quote their src, so this unquoted form can only come from the title.
  EXPECT_FALSE(contains(html, "<img src=x"));
  EXPECT_TRUE(contains(html, "Party &amp; &lt;Dance&gt;"));
  EXPECT_TRUE(contains(html, "&quot;quoted&quot;.jpg"));
  EXPECT_TRUE(contains(html, "Fern &lt;Studio&gt;"));
  EXPECT_TRUE(contains(html, "Desk &lt;PC&gt;")) << "the studio's computers";
  std::string thumb = "/media/studios/";
  size_t at = html.find("src=\"" + thumb);
  ASSERT_NE(at, std::string::npos);
  // Skips the five characters of src=" and reads up to the closing quote. With at = 100 and the
  // quote at 140, that is 35 characters from 105.
  std::string src = html.substr(at + 5, html.find('"', at + 5) - at - 5);
  EXPECT_TRUE(contains(src, "/thumb/" + photo + ".jpg")) << src;
  // Fetching the link shows that it leads to the stored thumbnail and is not merely well shaped.
  EXPECT_EQ(dev->get(src).body, "thumb");
}

TEST_F(Pages, PublicGalleryByLinkAndByStudioSubDomain) {
  std::string g = dev->createGallery(token, "Garden Party");
  dev->seedPhoto(token, g, "", "a.jpg");
  // The service picks the slug, so it is read back from the state instead of being worked out from
  // the title.
  std::string slug = galleryRecord(g)["slug"];

  HttpAnswer byQuery = dev->get("/gallery?g=" + slug);
  ASSERT_EQ(byQuery.status, 200);
  EXPECT_TRUE(contains(byQuery.body, "Garden Party"));
  EXPECT_TRUE(contains(byQuery.body, "/web/")) << "the public page shows web renditions";

  // Only the Host header changes; the connection still goes to the loopback port, so no name
  // lookup is needed. The first label is the studio's slug.
  HttpAnswer bySubDomain =
      dev->get("/" + slug, {{"Host", "fern.127.0.0.1:" + std::to_string(dev->port())}});
  EXPECT_EQ(bySubDomain.status, 200);
  EXPECT_TRUE(contains(bySubDomain.body, "Garden Party"));

  // The same slug under another sub-domain, or under none, must not reach the gallery.
  EXPECT_EQ(dev->get("/" + slug, {{"Host", "other.127.0.0.1"}}).status, 404);
  EXPECT_EQ(dev->get("/" + slug).status, 404);
  EXPECT_EQ(dev->get("/gallery?g=no-such-gallery").status, 404);
}

}  // namespace
