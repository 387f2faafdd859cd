// The client end to end against the real stand-in service.
#include <gtest/gtest.h>

#ifdef BRIMVALE_HAVE_DEVSERVICE_HARNESS

#include <atomic>
#include <thread>

#include "service/api.h"
#include "tests/support/devservice_harness.h"

namespace bv {
namespace {

using namespace std::chrono_literals;

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.ok()) << svc.startError();
    token = svc.mintToken();
    ASSERT_FALSE(token.empty());
    api = NewAPI(token, svc.baseURL());
  }

  // Uploads bytes under a key of the demo studio's gallery.
  Error upload(const std::string& key, const std::string& bytes, const std::string& mime,
               const Context& ctx = Context::background(),
               std::function<void(int64_t)> progress = {}) {
    return api->Upload(
        ctx, key, mime, int64_t(bytes.size()),
        [&] { return Result<std::unique_ptr<Reader>>(std::make_unique<BytesReader>(bytes)); },
        progress);
  }

  bvtest::DevService svc;
  std::string token;
  std::shared_ptr<API> api;
};

// A tiny JPEG-looking body; the stand-in stores bodies as they come.
std::string body(size_t n, char fill = 'j') {
  std::string s(n, fill);
  s[0] = char(0xFF), s[1] = char(0xD8), s[2] = char(0xFF);
  return s;
}

TEST_F(StandIn, OnePhotoFromGalleryToRegistration) {
  const Context ctx = Context::background();
  Result<Me> me = api->Me(ctx);
  ASSERT_FALSE(me.err) << me.err.text();
  EXPECT_EQ(me.value.StudioName, "Demo Studio");
  EXPECT_EQ(me.value.Used, 0);

  Result<Gallery> g = api->CreateGallery(ctx, "Anna & Ben", "2024-06-15");
  ASSERT_FALSE(g.err) << g.err.text();
  EXPECT_EQ(g.value.Status, "draft");
  EXPECT_FALSE(g.value.Slug.empty());
  Result<std::string> set = api->EnsureSection(ctx, g.value.ID, "Ceremony");
  ASSERT_FALSE(set.err) << set.err.text();
  EXPECT_EQ(api->EnsureSection(ctx, g.value.ID, "CEREMONY").value, set.value);
  Result<std::string> none = api->EnsureSection(ctx, g.value.ID, "");
  ASSERT_FALSE(none.err);
  EXPECT_EQ(none.value, "");

  const std::string base = "studios/" + me.value.StudioID + "/" + g.value.ID;
  const std::string thumb = body(20000), web = body(150000), orig = body(3 << 20, 'o');
  PhotoRow row{"p1",
               g.value.ID,
               set.value,
               "IMG_0001.JPG",
               "image/jpeg",
               2048,
               1365,
               "2024-06-15T14:03:27Z",
               base + "/orig/p1.jpg",
               base + "/web/p1.jpg",
               base + "/thumb/p1.jpg"};
  std::atomic<int64_t> sent{0};
  auto progress = [&](int64_t n) { sent += n; };
  ASSERT_FALSE(upload(row.KeyThumb, thumb, "image/jpeg", ctx, progress));
  ASSERT_FALSE(upload(row.KeyWeb, web, "image/jpeg", ctx, progress));
  ASSERT_FALSE(upload(row.KeyOrig, orig, "image/jpeg", ctx, progress));
  EXPECT_EQ(sent, int64_t(thumb.size() + web.size() + orig.size()));
  Error added = api->AddPhoto(ctx, row);
  ASSERT_FALSE(added) << added.text();

  Result<std::vector<ExistingPhoto>> ex = api->Existing(ctx, g.value.ID);
  ASSERT_FALSE(ex.err);
  ASSERT_EQ(ex.value.size(), 1u);
  EXPECT_EQ(ex.value[0].Filename, "IMG_0001.JPG");
  EXPECT_EQ(ex.value[0].SetID, set.value);
  EXPECT_EQ(ex.value[0].Size, int64_t(orig.size()));

  Result<std::vector<Gallery>> list = api->Galleries(ctx);
  ASSERT_FALSE(list.err);
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0].Title, "Anna & Ben");
  EXPECT_EQ(list.value[0].PhotoCount, 1);
  EXPECT_EQ(api->Me(ctx).value.Used, int64_t(thumb.size() + web.size() + orig.size()));
  EXPECT_TRUE(api->Online(ctx));

  nlohmann::json state = svc.state();
  for (const auto& u : state["uploads"]) EXPECT_TRUE(u["completed"].get<bool>()) << u.dump();
}

TEST_F(StandIn, RefusalsAndFaults) {
  const Context ctx = Context::background();
  std::string studio = api->Me(ctx).value.StudioID;
  std::string key = "studios/" + studio + "/g/web/p.jpg";

  // The service's own refusals carry its text.
  Result<Gallery> unnamed = api->CreateGallery(ctx, "", "");
  ASSERT_TRUE(unnamed.err.apiError());
  EXPECT_EQ(unnamed.err.apiError()->Status, 400);
  EXPECT_EQ(unnamed.err.text(), "Give the gallery a name.");
  Result<std::string> missing = api->EnsureSection(ctx, "no-such-gallery", "A");
  EXPECT_EQ(missing.err.text(), "Gallery not found.");
  EXPECT_FALSE(missing.err.apiError()->Retry());
  Result<Claimed> claim = NewAPI("", svc.baseURL())->Claim(ctx, "bogus", "v");
  EXPECT_EQ(claim.err.text(), "This sign-in code is not valid.");

  ASSERT_TRUE(svc.failNext("/api/device/section", 1, 503));
  Result<std::string> busy = api->EnsureSection(ctx, "g", "A");
  EXPECT_EQ(busy.err.text(), "Server error (503)");
  EXPECT_TRUE(busy.err.apiError()->Retry());

  ASSERT_TRUE(svc.failNext("/storage/*", 1, 500, "<Error/>"));
  Error e = upload(key, body(1000), "image/jpeg");
  EXPECT_EQ(e.text(), "Storage refused the file (500)");
  EXPECT_EQ(e.apiError()->Status, 503);

  // Answers cut after their header: what arrived is what counts.
  ASSERT_TRUE(svc.dropNext("/storage/*", 1));
  Error cut = upload(key, body(1000), "image/jpeg");
  EXPECT_FALSE(cut) << cut.text();
  ASSERT_TRUE(svc.dropNext("/api/device/me", 1));
  EXPECT_EQ(api->Me(ctx).err.text(), "Unexpected answer from the server");
  // The PUT carries the declared type and length, which the link checks.
  Error typed = api->Upload(
      ctx, key, "image/png", 10,
      [] { return Result<std::unique_ptr<Reader>>(std::make_unique<BytesReader>("0123456789")); },
      {});
  EXPECT_FALSE(typed) << typed.text();

  // A full studio: the link is refused and storage sees nothing.
  ASSERT_TRUE(svc.setQuota(api->Me(ctx).value.Used + 100));
  int64_t puts = svc.calls("PUT /storage/*");
  EXPECT_TRUE(upload(key, body(5000), "image/jpeg").same(errStorageFull));
  EXPECT_EQ(svc.calls("PUT /storage/*"), puts);

  // A withdrawn token.
  ASSERT_EQ(svc.revokeToken(token), 1);
  EXPECT_TRUE(api->Me(ctx).err.same(errNotConnected));
  EXPECT_TRUE(upload(key, body(10), "image/jpeg").same(errNotConnected));
}

TEST_F(StandIn, HealthProbe) {
  EXPECT_TRUE(api->Online(Context::background()));
  ASSERT_TRUE(svc.setHealth(false));
  EXPECT_FALSE(api->Online(Context::background()));
  ASSERT_TRUE(svc.setHealth(true));
  api->probeLimit = 100ms;
  ASSERT_TRUE(svc.delayNext("/health", 1, 2000ms));
  EXPECT_FALSE(api->Online(Context::background()));
}

TEST_F(StandIn, StalledTransfersEndAsALostNetworkAndGoThroughAgain) {
  api->putStallLimit = 300ms;
  api->callStallLimit = 300ms;
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 30s);
  std::string key = "studios/" + api->Me(ctx).value.StudioID + "/g/orig/big.jpg";
  const std::string big = body(24 << 20);  // more than the socket buffers hold

  ASSERT_TRUE(svc.stallNext("/storage/*", 1));
  Error stalled = upload(key, big, "image/jpeg", ctx);
  EXPECT_TRUE(stalled.same(errNoInternet)) << stalled.text();
  EXPECT_FALSE(ctx.err()) << "the transfer ended on its own";
  Error again = upload(key, big, "image/jpeg", ctx);
  ASSERT_FALSE(again) << again.text();
  EXPECT_EQ(svc.calls("PUT /storage/*"), 2);
  Json state = svc.state();  // the loop below must not walk a temporary
  for (const auto& u : state["uploads"]) EXPECT_EQ(u["size"], big.size());

  ASSERT_TRUE(svc.stallNext("/api/device/galleries", 1));
  Result<std::vector<Gallery>> half = api->Galleries(ctx);
  EXPECT_TRUE(half.err.same(errNoInternet)) << half.err.text();
  EXPECT_FALSE(ctx.err());
  EXPECT_FALSE(api->Galleries(ctx).err);
}

TEST_F(StandIn, CancelDuringAThrottledPut) {
  std::string studio = api->Me(Context::background()).value.StudioID;
  ASSERT_TRUE(svc.setBandwidth(512 << 10));
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::atomic<int64_t> sent{0};
  std::thread canceller([&, cancel = cancel] {
    while (sent < (256 << 10)) std::this_thread::sleep_for(1ms);
    cancel();
  });
  const std::string big = body(64 << 20);
  Error e = upload("studios/" + studio + "/g/orig/big.jpg", big, "image/jpeg", ctx,
                   [&](int64_t n) { sent += n; });
  canceller.join();
  EXPECT_TRUE(e.same(errCanceled)) << e.text();
  EXPECT_LT(sent, int64_t(big.size()));
  EXPECT_EQ(svc.calls("POST /api/device/upload-complete"), 0);
}

}  // namespace
}  // namespace bv

#endif
