// The program's start and end order, with the browser host on loopback: Quit while a page
// call is still running, and the end requests that come at any time.
#include <gtest/gtest.h>

#include <httplib.h>

#include <future>
#include <random>

#include "app/bridge.h"
#include "app/program.h"
#include "shell/browser/browser_shell.h"
#include "tests/support/config_sandbox.h"
#include "tests/support/devservice_harness.h"
#include "tests/support/wait.h"

namespace bv {
namespace {

using namespace std::chrono_literals;

const Asset kPage[] = {{"index.html", "<p>page</p>"}};

class ProgramTest : public ::testing::Test {
 protected:
  // The program against the stand-in, with the browser host.
  ProgramOptions options() {
    ProgramOptions o;
    o.instanceID = "com.brimvale.test." + std::to_string(std::random_device()());
    o.app.apiBase = service.baseURL();
    o.app.siteBase = service.baseURL();
    o.app.autostart = [](bool) {};
    o.engine.userBusy = nullptr;
    o.openHost = [this](App& app) -> Result<std::unique_ptr<Shell>> {
      BrowserOptions bo;
      bo.handlers = handlersFor(app);
      bo.assets = kPage;
      bo.testHooks = true;
      auto shell = std::make_unique<BrowserShell>(std::move(bo));
      if (Error err = shell->listen()) return err;
      address = shell->address();
      return std::unique_ptr<Shell>(std::move(shell));
    };
    return o;
  }
  // A page call through the host, as the tab makes it.
  httplib::Result call(const std::string& name, const std::string& args = "[]") {
    int port = std::stoi(address.substr(address.rfind(':') + 1));
    std::string secret = address.substr(address.find("key=") + 4);
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(120s);
    return c.Post("/bridge/" + name, {{"Cookie", "brimvale_session=" + secret}}, args,
                  "application/json");
  }

  bvtest::ConfigSandbox sandbox;
  bvtest::DevService service;
  std::string address;
};

// A gallery list the service holds for a minute, then Quit: the call ends at once with an
// error, the run returns and the program ends; nothing waits for the service.
TEST_F(ProgramTest, QuitEndsACallInFlightAndThenTheProgram) {
  ASSERT_TRUE(service.ok()) << service.startError();
  std::string token = service.mintToken();
  Program program(options());
  Result<bool> started = program.start();
  ASSERT_TRUE(started.ok() && started.value) << started.err.text();
  {
    auto [ctx, cancel] = Context::withTimeout(Context::background(), 30s);
    ASSERT_TRUE(program.app().useToken(ctx, token).ok());
    cancel();
  }
  auto ran = std::async(std::launch::async, [&] { return program.run(); });
  ASSERT_TRUE(service.delayNext("/api/device/galleries", 1, 60s));
  auto galleries = std::async(std::launch::async, [&] { return call("Galleries"); });
  ASSERT_TRUE(bvtest::waitFor([&] { return service.calls("POST /api/device/galleries") == 1; }));

  auto quit = call("Quit");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 200);
  ASSERT_EQ(galleries.wait_for(15s), std::future_status::ready) << "the call waits for the service";
  httplib::Result listed = galleries.get();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 400) << listed->body;
  ASSERT_EQ(ran.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(ran.get().ok());
  program.stop();
}

// A call that has begun when the end comes is waited for before App and its engine end; one
// that comes later is refused without touching them.
TEST_F(ProgramTest, TheEndWaitsForACallThatRunsAndRefusesLaterOnes) {
  std::promise<void> entered, release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<int> asked{0};
  ProgramOptions o = options();
  o.app.autostart = [&, go](bool) {
    if (++asked == 2) {  // the first is the start-up's
      entered.set_value();
      go.wait();
    }
  };
  Program program(std::move(o));
  Result<bool> started = program.start();
  ASSERT_TRUE(started.ok() && started.value) << started.err.text();
  ASSERT_TRUE(bvtest::waitFor([&] { return asked == 1; }));
  auto ran = std::async(std::launch::async, [&] { return program.run(); });
  ShellHandlers h = handlersFor(program.app());
  auto saved = std::async(std::launch::async, [&] {
    return h.call(
        "SaveSettings",
        nlohmann::json::array(
            {{{"start_with_windows", false}, {"notify_done", false}, {"slow_when_busy", false}}}));
  });
  entered.get_future().wait();

  program.requestEnd();
  ASSERT_EQ(ran.wait_for(15s), std::future_status::ready);
  auto stopped = std::async(std::launch::async, [&] { program.stop(); });
  EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout) << "the end waits for the call";
  Result<nlohmann::json> later = h.call("GetView", nlohmann::json::array());
  EXPECT_EQ(later.err.text(), "Brimvale Uploader is closing");
  release.set_value();
  EXPECT_TRUE(saved.get().ok());
  stopped.get();
}

// An end request before the host runs, during the run and after the end touches only what
// still lives.
TEST_F(ProgramTest, EndRequestsAtAnyTime) {
  Program program(options());
  program.requestEnd();
  Result<bool> started = program.start();
  ASSERT_TRUE(started.ok() && started.value) << started.err.text();
  EXPECT_TRUE(program.run().ok()) << "an early request ends the run at once";
  program.stop();
  program.requestEnd();
}

}  // namespace
}  // namespace bv
