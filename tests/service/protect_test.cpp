// Sealing with the user's key in the Secret Service. Runs inside a private keyring session.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "platform/protect.h"

namespace bv {
namespace {

// What a command printed on its standard output.
std::string output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 256> buf;
  while (p && fgets(buf.data(), buf.size(), p.get())) out += buf.data();
  return out;
}

TEST(Protect, OpensWhatItSealed) {
  std::string binary("a\0b\xff", 4);
  for (const std::string& plain : {std::string("t"), std::string("dev_0123456789abcdef"), binary,
                                   std::string(1 << 16, 'x'), std::string()}) {
    Result<std::string> sealed = protect(plain);
    ASSERT_TRUE(sealed.ok()) << sealed.err.text();
    if (plain.size() > 3) {
      EXPECT_EQ(sealed.value.find(plain), std::string::npos);
    }
    Result<std::string> opened = unprotect(sealed.value);
    ASSERT_TRUE(opened.ok()) << opened.err.text();
    EXPECT_EQ(opened.value, plain);
  }
}

TEST(Protect, KeyLivesInTheKeyringUnderTheProgramsName) {
  ASSERT_TRUE(protect("x").ok());
  std::string key = output("secret-tool lookup application com.brimvale.uploader");
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key.size();
}

TEST(Protect, EverySealIsFresh) {
  Result<std::string> a = protect("same"), b = protect("same");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value, b.value);
}

TEST(Protect, ChangedOrForeignDataDoesNotOpen) {
  Result<std::string> sealed = protect("dev_token_value");
  ASSERT_TRUE(sealed.ok());
  const std::string& s = sealed.value;
  std::vector<std::string> damaged = {"",
                                      "BVP1",
                                      s.substr(0, s.size() - 1),
                                      s + "x",
                                      "BVP2" + s.substr(4),
                                      std::string(s.size(), '\0')};
  for (size_t at : {size_t(0), size_t(5), size_t(17), s.size() - 3, s.size() - 1}) {
    std::string d = s;
    d[at] ^= 0x01;  // header, nonce, body, tag
    damaged.push_back(d);
  }
  for (const std::string& d : damaged) {
    Result<std::string> r = unprotect(d);
    EXPECT_FALSE(r.ok()) << "size " << d.size();
    EXPECT_EQ(r.err.text().find("dev_token_value"), std::string::npos);
  }
}

}  // namespace
}  // namespace bv
