/*
 * Pins the exact text that the JSON, lower-casing and time helpers produce, and the input they
 * refuse. The JSON tests cover the tree encoder, the parser and the field readers, then hold the
 * streaming JSONWriter to the tree encoder's output. The time tests run under a fixture that swaps
 * the TZ variable, because the local zone is state of the whole process; it has to be put back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/json.h"
#include "base/json_writer.h"
#include "base/lower.h"
#include "base/timetext.h"
#include "platform/localtime.h"
#include "tests/support/env.h"

namespace bv {

TEST(JSONText, OneSpaceIndentOrderedMembersEscapedMarkup) {
  Json j = Json::object();
  j["b"] = "<a & b>";
  j["a"] = Json::array();
  j["c"] = Json::object();
  j["d"] = nullptr;
  EXPECT_EQ(encodeJSON(j),
            "{\n \"b\": \"\\u003ca \\u0026 b\\u003e\",\n \"a\": [],\n \"c\": {},\n \"d\": null\n}");
}

TEST(JSONText, InvalidUTF8NeverFailsAndIsReplaced) {
  Json j = Json::object();
  j["name"] = std::string("bad\xff\xfe.jpg");
  j["ok"] = "Ćma żółta.jpg";
  std::string text = encodeJSON(j);
  auto back = parseJSON(text);
  ASSERT_TRUE(back);
  // The two bad bytes become two U+FFFD characters (EF BF BD), one for one, not a single mark for
  // the run.
  EXPECT_EQ((*back)["name"], "bad\xEF\xBF\xBD\xEF\xBF\xBD.jpg");
  EXPECT_EQ((*back)["ok"], "Ćma żółta.jpg");
}

TEST(JSONText, ParseRefusesBrokenAndTooDeepText) {
  EXPECT_FALSE(parseJSON("[{\"id\": \"x\""));
  EXPECT_FALSE(parseJSON(""));
  // These brackets are balanced, so only the depth of 100000 can be the reason for refusal.
  EXPECT_FALSE(parseJSON(std::string(100000, '[') + std::string(100000, ']')));
  // Brackets inside a string add no depth.
  EXPECT_TRUE(parseJSON("[[\"[[[[\"]]"));
}

// False means the member is there with the wrong type, and the target keeps its old value. A
// missing member is no failure and returns true, so the result does not tell whether anything was
// read.
TEST(JSONText, FieldReadersKeepWrongTypedValues) {
  Json j = *parseJSON(R"({"s": 5, "b": true, "n": 2.5, "l": null, "m": {"k": "v"}})");
  std::string s = "keep";
  bool b = false;
  int64_t n = 7;
  std::vector<std::string> l = {"x"};
  std::map<std::string, std::string> m;
  EXPECT_FALSE(readField(j, "s", s));
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(readField(j, "b", b));
  EXPECT_TRUE(b);
  // 2.5 is not cut down to 2: a fraction is a wrong type for an integer target.
  EXPECT_FALSE(readField(j, "n", n));
  EXPECT_EQ(n, 7);
  // Null counts as an empty list: the read succeeds and drops the "x" that was there.
  EXPECT_TRUE(readField(j, "l", l));
  EXPECT_TRUE(l.empty());
  EXPECT_TRUE(readField(j, "m", m));
  EXPECT_EQ(m["k"], "v");
  EXPECT_TRUE(readField(j, "missing", s));
}

// The result may be shorter than the input: İ takes two bytes in UTF-8 and i takes one.
TEST(Lower, FullUnicodeSimpleLowerCasing) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"Getting Ready", "getting ready"},
      {"ÉGLISE Ç", "église ç"},
      {"ΣΟΦΙΑ", "σοφια"},  // simple mapping: no final sigma
      {"ДЕНЬ", "день"},
      {"İ", "i"},  // the simple mapping of U+0130
      {"ǅ", "ǆ"},
      {"\xff"
       "AB\xc3",
       "\xff"
       "ab\xc3"},  // bad bytes kept
  };
  for (auto c : cases) EXPECT_EQ(lower(c.in), c.out) << c.in;
}

class TimeText : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows C runtime reads no daylight rules from TZ; tests/windows checks "
                    "fixed zones";
#endif
    if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
  }
  void TearDown() override {
    // had_ tells a TZ that was set to an empty text from one that was not set at all.
    if (had_)
      bvtest::setEnv("TZ", saved_);
    else
      bvtest::unsetEnv("TZ");
    tzset();
  }
  // tzset() makes the C library read TZ again; without it the previous zone could stay in use.
  static void zone(const char* tz) {
    bvtest::setEnv("TZ", tz);
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(TimeText, LocalZoneWithTrimmedFraction) {
  using namespace std::chrono;
  WallTime t = WallTime(seconds(1781964187));  // 2026-06-20T14:03:07Z
  zone("UTC0");
  EXPECT_EQ(formatRFC3339(t), "2026-06-20T14:03:07Z");
  EXPECT_EQ(formatRFC3339(t + milliseconds(500)), "2026-06-20T14:03:07.5Z");
  EXPECT_EQ(formatRFC3339(t + nanoseconds(123456789)), "2026-06-20T14:03:07.123456789Z");
  // POSIX zones count westward, so CET-1 is one hour east of UTC. June lies between the March and
  // October switches, which makes it two hours: 14:03 becomes 16:03.
  zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(formatRFC3339(t + microseconds(10)), "2026-06-20T16:03:07.00001+02:00");
  // formatLocalZ writes the local clock time and still ends in Z, so its text is not the UTC
  // instant.
  EXPECT_EQ(formatLocalZ(t), "2026-06-20T16:03:07Z");
  zone("<-0330>3:30");
  EXPECT_EQ(formatRFC3339(t), "2026-06-20T10:33:07-03:30");
}

TEST_F(TimeText, ParseRoundTripsAndRefusesBadText) {
  using namespace std::chrono;
  zone("<+0545>-5:45");
  WallTime t = WallTime(seconds(1781964187) + nanoseconds(120));
  EXPECT_EQ(parseRFC3339(formatRFC3339(t)), t);
  EXPECT_EQ(parseRFC3339("2026-06-20T14:03:07Z"), WallTime(seconds(1781964187)));
  EXPECT_EQ(parseRFC3339("2026-06-20T16:03:07.5+02:00"),
            WallTime(seconds(1781964187) + milliseconds(500)));
  // The fraction needs one to nine digits and the offset needs a colon. The last two are well
  // formed, but a 64-bit nanosecond count from 1970 only reaches from about 1677 to 2262.
  for (const char* bad :
       {"", "2026-06-20", "2026-06-20T14:03:07", "2026-13-20T14:03:07Z", "2026-06-20T14:03:07.Z",
        "2026-06-20T14:03:07.1234567891Z", "2026-06-20T14:03:07+0200", "2026-06-20T14:03:07Zjunk",
        "1013-06-20T14:03:07Z", "9999-12-31T23:59:59Z"})
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
}

}  // namespace bv

namespace bv {

TEST(JSONWriter, SameTextAsTheTreeEncoder) {
  const std::string tricky[] = {"",
                                "plain",
                                "q\"b\\s",
                                "<&>",
                                "tab\tnl\n",
                                "\x01\x1f\x7f",
                                "Ćma żółta",
                                "bad\xff\xc3(x",
                                "\xe2\x80\xa8",
                                "\xf0\x9f\x93\xb7 photo"};
  // The same document is built twice, as a tree and as writer calls, so the calls must follow the
  // order in which the tree's members are added.
  Json tree = Json::array();
  JSONWriter w;
  w.beginArray();
  for (const auto& s : tricky) {
    Json o = Json::object();
    o["s"] = s;
    o["n"] = int64_t(-42);
    o["b"] = false;
    o["none"] = nullptr;
    o["empty"] = Json::array();
    o["nested"] = Json::object();
    // The tricky text is used as a key too, since keys need the same escaping as values.
    o["nested"][s] = Json::array({true});
    tree.push_back(o);
    w.beginObject();
    w.key("s"), w.value(s);
    w.key("n"), w.value(int64_t(-42));
    w.key("b"), w.value(false);
    w.key("none"), w.null();
    w.key("empty"), w.beginArray(), w.endArray();
    w.key("nested"), w.beginObject(), w.key(s), w.beginArray(), w.value(true), w.endArray(),
        w.endObject();
    w.endObject();
  }
  w.beginArray();
  w.endArray();
  tree.push_back(Json::array());
  w.endArray();
  EXPECT_EQ(w.text(), encodeJSON(tree));
}

}  // namespace bv
