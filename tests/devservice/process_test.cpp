// The service as a process: what it keeps across restarts, and the addresses it refuses.
#include <gtest/gtest.h>

#include "tests/support/devservice_harness.h"
#include "tests/support/program.h"

namespace {

using bvtest::DevService;
using bvtest::DevServiceOptions;
using nlohmann::json;

// Runs two services one after the other on the same data folder. The folder is declared first and
// so outlives both.
TEST(Process, KeepsItsStateAcrossARestart) {
  bvtest::TempDir data;
  DevServiceOptions opts;
  opts.dataDir = data.str();
  std::string token, gallery, photo;
  {
    // Scoped so that this service has ended before the second one opens its data.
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
  // The token comes from the first run, so an answer here shows that devices are kept as well as
  // galleries.
  json me = second.api("/api/device/me", json::object(), token).json();
  EXPECT_EQ(me["studio_name"], "Renamed Studio") << "the same demo studio, renamed";
  json photos =
      second.api("/api/device/existing", {{"gallery_id", gallery}}, token).json()["photos"];
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0]["orig_size_bytes"], 321);
  // A new name must change the existing studio; adding a second one would cut the old token off
  // from it.
  EXPECT_EQ(second.state()["studios"].size(), 1u);
}

TEST(Process, RefusesToListenBeyondLoopback) {
  // All interfaces, a private network address, a host name, and a loopback address whose port is
  // above 65535.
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

TEST(Process, RefusesHTTPSWithoutACertificateAndItsKey) {
  bvtest::TempDir data;
  // The first two rows give half of the pair and must be told so. The third gives both flags but
  // names files that do not exist, so it gets as far as loading them.
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--tls-cert", data.str() + "/cert.pem"}, "--tls-cert and --tls-key go together"},
      {{"--tls-key", data.str() + "/key.pem"}, "--tls-cert and --tls-key go together"},
      {{"--tls-cert", data.str() + "/none.pem", "--tls-key", data.str() + "/none.key"},
       "cannot use the TLS certificate"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {bvtest::devServicePath(), "--listen", "127.0.0.1:0", "--data",
                                     data.str()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Run directly instead of through DevService, because the test needs the exit code and the
    // error text.
    bvtest::ProgramEnd end = bvtest::runProgram(argv);
    EXPECT_EQ(end.exitCode, 1) << c.says;
    EXPECT_NE(end.err.find(c.says), std::string::npos) << end.err;
  }
}

TEST(Process, OneListenerPerAddressAndARestartAtOnce) {
  int port = 0;
  {
    DevService first;
    ASSERT_TRUE(first.ok()) << first.startError();
    port = first.port();
    std::string listen = "127.0.0.1:" + std::to_string(port);
    // A separate data folder leaves the address as the only thing the two services compete for.
    bvtest::TempDir data;
    bvtest::ProgramEnd second =
        bvtest::runProgram({bvtest::devServicePath(), "--listen", listen, "--data", data.str()});
    EXPECT_EQ(second.exitCode, 1) << second.out;
    EXPECT_NE(second.err.find("cannot listen on " + listen + ": address already in use"),
              std::string::npos)
        << second.err;
    // Connections the service closed itself wait out their time on its side.
    for (int i = 0; i < 3; ++i)
      bvtest::rawExchange(
          port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", false);
    EXPECT_EQ(first.get("/health").status, 200) << "the first one still has the address";
  }
  // Closed connections that linger in TIME_WAIT can make a new bind to their port fail unless
  // address reuse is on. The service must therefore allow reuse here, yet still refuse a second
  // live listener as checked above.
  DevServiceOptions again;
  again.extraArgs = {"--listen", "127.0.0.1:" + std::to_string(port)};
  DevService restarted(again);
  ASSERT_TRUE(restarted.ok()) << restarted.startError();
  EXPECT_EQ(restarted.port(), port);
}

TEST(Process, HelpDescribesTheFlags) {
  // Help counts as success: exit code 0, with the text on standard output and not on the error
  // stream.
  bvtest::ProgramEnd help = bvtest::runProgram({bvtest::devServicePath(), "--help"});
  EXPECT_EQ(help.exitCode, 0) << help.err;
  for (const char* flag : {"--listen", "--data", "--studio", "--studio-slug", "--quota",
                           "--auto-approve", "--tls-cert", "--tls-key"})
    EXPECT_NE(help.out.find(flag), std::string::npos) << flag;
}

}  // namespace
