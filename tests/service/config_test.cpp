// The service and site addresses: the build's settings unless the environment names others.
#include <gtest/gtest.h>

#include <cstdlib>

#include "service/config.h"
#include "tests/support/env.h"

namespace bv {
namespace {

TEST(BaseAddress, SchemeAndHostOnly) {
  for (const char* good : {"http://127.0.0.1:8417", "https://example.com", "http://localhost",
                           "https://api.brimvale.example:443", "http://[::1]:9000", "http://[::1]"})
    EXPECT_TRUE(validBaseAddress(good)) << good;
  for (const char* bad :
       {"", "127.0.0.1:8417", "ftp://example.com", "http://", "https://example.com/",
        "https://example.com/api", "http://host:", "http://host:0", "http://host:70000",
        "http://host:80x", "http://user@host", "http://ho st", "http://[::1", "http://[]",
        "HTTP://example.com", "http://example.com?x", "http://.example"})
    EXPECT_FALSE(validBaseAddress(bad)) << bad;
}

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      bvtest::setEnv(name, value);
    else
      bvtest::unsetEnv(name);
  }
  ~EnvVar() {
    if (had_)
      bvtest::setEnv(name_, old_);
    else
      bvtest::unsetEnv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(BaseAddress, EnvironmentOverridesTheBuildWhenValid) {
  {
    EnvVar api("BRIMVALE_API_BASE", nullptr), site("BRIMVALE_SITE_BASE", nullptr);
    EXPECT_EQ(apiBase(), BRIMVALE_TEST_API_BASE);
    EXPECT_EQ(siteBase(), BRIMVALE_TEST_SITE_BASE);
    EXPECT_FALSE(addressSettingsError());
  }
  {
    EnvVar api("BRIMVALE_API_BASE", "http://127.0.0.1:5001"),
        site("BRIMVALE_SITE_BASE", "http://127.0.0.1:5002");
    EXPECT_EQ(apiBase(), "http://127.0.0.1:5001");
    EXPECT_EQ(siteBase(), "http://127.0.0.1:5002");
    EXPECT_FALSE(addressSettingsError());
  }
  {
    EnvVar api("BRIMVALE_API_BASE", "http://127.0.0.1:5001/"), site("BRIMVALE_SITE_BASE", "");
    EXPECT_EQ(apiBase(), BRIMVALE_TEST_API_BASE);
    EXPECT_EQ(siteBase(), BRIMVALE_TEST_SITE_BASE);
    Error err = addressSettingsError();
    EXPECT_NE(err.text().find("BRIMVALE_API_BASE"), std::string::npos) << err.text();
  }
  {
    EnvVar site("BRIMVALE_SITE_BASE", "https://user:hunter2@example.com");
    std::string text = addressSettingsError().text();
    EXPECT_NE(text.find("BRIMVALE_SITE_BASE"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace bv
