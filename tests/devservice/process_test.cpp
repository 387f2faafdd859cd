// The service as a process: what it keeps across restarts, and the addresses it refuses.
#include <gtest/gtest.h>

#include "tests/support/devservice_harness.h"

namespace {

using bvtest::DevService;
using bvtest::DevServiceOptions;
using nlohmann::json;

TEST(Process, KeepsItsStateAcrossARestart) {
  bvtest::TempDir data;
  DevServiceOptions opts;
  opts.dataDir = data.str();
  std::string token, gallery, photo;
  {
    DevService first(opts);
    ASSERT_TRUE(first.ok()) << first.startError();
    token = first.mintToken();
    gallery = first.createGallery(token, "Kept");
    photo = first.seedPhoto(token, gallery, "", "kept.jpg", 321);
    ASSERT_FALSE(photo.empty());
  }
  opts.studio = "Renamed Studio";
  DevService second(opts);
  ASSERT_TRUE(second.ok()) << second.startError();
  json me = second.api("/api/device/me", json::object(), token).json();
  EXPECT_EQ(me["studio_name"], "Renamed Studio") << "the same demo studio, renamed";
  json photos = second.api("/api/device/existing", {{"gallery_id", gallery}}, token).json()["photos"];
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0]["orig_size_bytes"], 321);
  EXPECT_EQ(second.state()["studios"].size(), 1u);
}

TEST(Process, RefusesToListenBeyondLoopback) {
  for (const char* listen : {"0.0.0.0:0", "192.168.1.2:0", "example.com:0", "127.0.0.1:99999"}) {
    DevServiceOptions opts;
    opts.extraArgs = {"--listen", listen};
    DevService dev(opts);
    EXPECT_FALSE(dev.ok()) << listen;
  }
  DevServiceOptions slug;
  slug.studioSlug = "Not A Slug";
  EXPECT_FALSE(DevService(slug).ok());
}

}  // namespace
