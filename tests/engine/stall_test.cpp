// A transfer that stalls half way ends, and the photo is sent again.
#include "tests/engine/flow_fixture.h"

namespace bv {
using namespace std::chrono_literals;

TEST_F(FlowTest, AStalledBodyEndsAndThePhotoIsSentAgain) {
  api->putStallLimit = 300ms;
  // A small JPEG followed by more bytes than the socket buffers hold, so that the original is
  // still being sent when the service stops reading it.
  std::string small = photo("Stall/S/a.jpg");
  std::string bytes;
  {
    std::ifstream in(small, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  write("Stall/S/a.jpg", bytes + std::string(20 << 20, '\0'));
  ASSERT_TRUE(svc.stallNext("/storage/*", 1, 16 << 20));

  std::string id = start({folder("Stall")});
  ASSERT_TRUE(settled(id, "done"));
  EXPECT_EQ(statuses(id), (std::map<std::string, std::string>{{"a.jpg", "done"}}));
  EXPECT_EQ(svc.calls("PUT /storage/*"), 4) << "three bodies and the original once more";
  auto st = svc.state();
  ASSERT_EQ(st["photos"].size(), 1u);
  EXPECT_EQ(st["photos"][0]["orig_size_bytes"], bytes.size() + (20 << 20));
}

}  // namespace bv
