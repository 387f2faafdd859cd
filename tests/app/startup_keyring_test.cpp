// The start-up with a stored token (sealed in the private keyring of with-keyring.sh) against
// a service that never answers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/credentials.h"
#include "tests/app/app_fixture.h"

namespace bv {
namespace {

// A loopback port whose connections are taken and never answered.
class SilentService {
 public:
  SilentService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentService() { ::close(fd_); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool ok() const { return port_ > 0; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class StoredTokenStartup : public AppTest {};

TEST_F(StoredTokenStartup, WindowAt600msSignedInFromTheStoredAccountWhileTheServiceIsSilent) {
  SilentService silent;
  ASSERT_TRUE(silent.ok());
  ASSERT_FALSE(saveToken(folder, "stored-token"));
  Me stored;
  stored.StudioID = "s1";
  stored.StudioName = "Harbour Light Studio";
  ASSERT_FALSE(saveMe(folder, stored));
  makeApp(apiAt(silent.base()));

  app->startUp(false);
  ASSERT_TRUE(gate.asked(1));
  EXPECT_EQ(gate.all()[0], std::chrono::milliseconds(600)) << "the window's wait comes first";
  gate.release();
  ASSERT_TRUE(bvtest::waitFor([&] { return shell.shown() == 1; }));
  ASSERT_TRUE(pushes(1));
  Json v = views().back();
  EXPECT_EQ(v["signed_in"], true) << v;
  EXPECT_EQ(v["studio"], "Harbour Light Studio") << v;
}

}  // namespace
}  // namespace bv
