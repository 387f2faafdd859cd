// The host's side of the WebView2 bridge: reading the page's messages and answering calls.
#include "shell/webview2/messages.h"

#include <gtest/gtest.h>

namespace bv {
namespace {

using nlohmann::json;
using Kind = PageMessage::Kind;

// A numeric id decides how a malformed call is reported: with one it is BadCall, which keeps the
// id so that the page can be answered, and without one it is Unknown. Missing args are accepted,
// but args that are not an array are refused.
TEST(WebView2Messages, ReadsEachKindAndRefusesMalformedCalls) {
  struct Case {
    const char* text;
    Kind kind;
    int64_t id;
    const char* name;
  };
  const Case cases[] = {
      {R"({"id":7,"name":"Start","args":["Emma","",""]})", Kind::Call, 7, "Start"},
      {R"({"id":1,"name":"GetView"})", Kind::Call, 1, "GetView"},
      {R"({"id":2,"name":"Start","args":"Emma"})", Kind::BadCall, 2, ""},
      {R"({"id":3,"name":5,"args":[]})", Kind::BadCall, 3, ""},
      {R"({"name":"Start","args":[]})", Kind::Unknown, 0, ""},  // no id: nothing to answer
      {R"({"drag":true})", Kind::Drag, 0, ""},
      {R"({"drop":true})", Kind::Drop, 0, ""},
      {R"("text")", Kind::Unknown, 0, ""},
      {R"({"name":)", Kind::Unknown, 0, ""},
  };
  for (const Case& c : cases) {
    PageMessage m = parsePageMessage(c.text);
    EXPECT_EQ(m.kind, c.kind) << c.text;
    EXPECT_EQ(m.id, c.id) << c.text;
    EXPECT_EQ(m.name, c.name) << c.text;
  }
  // Arguments keep their JSON types, here a string beside a number, and a call without args reads
  // as an empty array and not as null.
  EXPECT_EQ(parsePageMessage(R"({"id":7,"name":"Start","args":["Emma",1]})").args,
            json::parse(R"(["Emma",1])"));
  EXPECT_EQ(parsePageMessage(R"({"id":1,"name":"GetView"})").args, json::array());
}

TEST(WebView2Messages, AnswersWithTheResultOrTheErrorText) {
  // Covers the three outcomes an operation can have: a value, success with nothing to return, and
  // an error.
  auto call = [](const std::string& name, const json& args) -> Result<json> {
    if (name == "Echo") return json(args);
    if (name == "Hide") return json(nullptr);
    return Error("unknown operation " + name);
  };
  // The answers are compared as text, which works because nlohmann::json writes object keys in
  // sorted order: "id" before "ok", but "error" before "id".
  EXPECT_EQ(answerCall(parsePageMessage(R"({"id":4,"name":"Echo","args":[1,"<a>"]})"), call),
            R"({"id":4,"ok":[1,"<a>"]})");
  EXPECT_EQ(answerCall(parsePageMessage(R"({"id":5,"name":"Hide"})"), call),
            R"({"id":5,"ok":null})");
  EXPECT_EQ(answerCall(parsePageMessage(R"({"id":6,"name":"Nope"})"), call),
            R"({"error":"unknown operation Nope","id":6})");
  // A malformed call has to be answered without reaching the operation. The callback would succeed
  // if called, so a wrong call would show both in the answer and in this flag.
  bool called = false;
  auto never = [&](const std::string&, const json&) -> Result<json> {
    called = true;
    return json(nullptr);
  };
  EXPECT_EQ(answerCall(parsePageMessage(R"({"id":8,"name":"Start","args":{}})"), never),
            R"({"error":"invalid call","id":8})");
  EXPECT_FALSE(called);
}

TEST(WebView2Messages, EventsAndTheRuntimeScriptCarryTextSafely) {
  // By default nlohmann::json throws when it writes text that is not UTF-8. The second case
  // expects the byte FF to come out as the replacement character U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(eventMessage("scanning", true), R"({"data":true,"event":"scanning"})");
  // A file name that is not UTF-8 must not break the event.
  EXPECT_EQ(eventMessage("view", json("a\xff")), "{\"data\":\"a\xEF\xBF\xBD\",\"event\":\"view\"}");
  // The marker and the empty quotes after it are both replaced by a JSON string. The double quote
  // in the address is escaped, and the single quote can stay because the new literal uses double
  // quotes.
  EXPECT_EQ(runtimeScript("const siteBase = /*SITE_BASE*/'';", "https://x.example/'a\""),
            R"(const siteBase = "https://x.example/'a\"";)");
}

TEST(WebView2Messages, PageAssetsByPathWithTheirTypesAndNoneForUnknownPaths) {
  // The body repeats the path that was asked for, so the table shows that "/" is looked up as
  // index.html. It does not know runtime.js, whose body comes from the third argument.
  auto files = [](const std::string& rel) -> std::optional<std::string> {
    if (rel == "index.html" || rel == "fonts/a.woff2") return "<" + rel + ">";
    return std::nullopt;
  };
  struct Case {
    const char* path;
    const char* body;  // nullptr: none, answered with 404
    const char* type;
  };
  // The path needs its leading slash: "index.html" finds nothing although files would have it.
  const Case cases[] = {
      {"/", "<index.html>", "text/html; charset=utf-8"},
      {"/index.html", "<index.html>", "text/html; charset=utf-8"},
      {"/runtime.js", "RUNTIME", "text/javascript; charset=utf-8"},
      {"/fonts/a.woff2", "<fonts/a.woff2>", "font/woff2"},
      {"/missing.png", nullptr, ""},
      {"index.html", nullptr, ""},
      {"", nullptr, ""},
  };
  for (const Case& c : cases) {
    std::optional<PageAsset> a = pageAsset(c.path, files, "RUNTIME");
    // Asserts so that a mismatch stops the test here, before a missing body or asset is used.
    ASSERT_EQ(a.has_value(), c.body != nullptr) << c.path;
    if (!a) continue;
    EXPECT_EQ(a->body, c.body) << c.path;
    EXPECT_EQ(a->contentType, c.type) << c.path;
  }
}

}  // namespace
}  // namespace bv
