// The host's side of the WebView2 bridge: reading the page's messages and answering calls.
#include "shell/webview2/messages.h"

#include <gtest/gtest.h>

namespace bv {
namespace {

using nlohmann::json;
using Kind = PageMessage::Kind;

TEST(WebView2Messages, ReadsEachKindAndRefusesMalformedCalls) {
  struct Case {
    const char* text;
    Kind kind;
    int64_t id;
    const char* name;
  };
  const Case cases[] = {
      {R"({"call":"Start","id":7,"args":["Emma","",""]})", Kind::Call, 7, "Start"},
      {R"({"call":"GetView","id":1})", Kind::Call, 1, "GetView"},
      {R"({"call":"Start","id":2,"args":"Emma"})", Kind::BadCall, 2, ""},
      {R"({"call":5,"id":3,"args":[]})", Kind::BadCall, 3, ""},
      {R"({"call":"Start","args":[]})", Kind::Unknown, 0, ""},  // no id: nothing to answer
      {R"({"drag":true})", Kind::Drag, 0, ""},
      {R"({"drop":true})", Kind::Drop, 0, ""},
      {R"("text")", Kind::Unknown, 0, ""},
      {R"({"call":)", Kind::Unknown, 0, ""},
  };
  for (const Case& c : cases) {
    PageMessage m = parsePageMessage(c.text);
    EXPECT_EQ(m.kind, c.kind) << c.text;
    EXPECT_EQ(m.id, c.id) << c.text;
    EXPECT_EQ(m.name, c.name) << c.text;
  }
  EXPECT_EQ(parsePageMessage(R"({"call":"Start","id":7,"args":["Emma",1]})").args,
            json::parse(R"(["Emma",1])"));
  EXPECT_EQ(parsePageMessage(R"({"call":"GetView","id":1})").args, json::array());
}

TEST(WebView2Messages, AnswersWithTheResultOrTheErrorText) {
  auto call = [](const std::string& name, const json& args) -> Result<json> {
    if (name == "Echo") return json(args);
    if (name == "Hide") return json(nullptr);
    return Error("unknown operation " + name);
  };
  EXPECT_EQ(answerCall(parsePageMessage(R"({"call":"Echo","id":4,"args":[1,"<a>"]})"), call),
            R"({"reply":4,"result":[1,"<a>"]})");
  EXPECT_EQ(answerCall(parsePageMessage(R"({"call":"Hide","id":5})"), call),
            R"({"reply":5,"result":null})");
  EXPECT_EQ(answerCall(parsePageMessage(R"({"call":"Nope","id":6})"), call),
            R"({"error":"unknown operation Nope","reply":6})");
  bool called = false;
  auto never = [&](const std::string&, const json&) -> Result<json> {
    called = true;
    return json(nullptr);
  };
  EXPECT_EQ(answerCall(parsePageMessage(R"({"call":"Start","id":8,"args":{}})"), never),
            R"({"error":"invalid call","reply":8})");
  EXPECT_FALSE(called);
}

TEST(WebView2Messages, EventsAndTheRuntimeScriptCarryTextSafely) {
  EXPECT_EQ(eventMessage("scanning", true), R"({"event":"scanning","value":true})");
  // A file name that is not UTF-8 must not break the event.
  EXPECT_EQ(eventMessage("view", json("a\xff")),
            "{\"event\":\"view\",\"value\":\"a\xEF\xBF\xBD\"}");
  EXPECT_EQ(runtimeScript("const siteBase = /*SITE_BASE*/'';", "https://x.example/'a\""),
            R"(const siteBase = "https://x.example/'a\"";)");
}

TEST(WebView2Messages, PageAssetsByPathWithTheirTypesAndNoneForUnknownPaths) {
  auto files = [](const std::string& rel) -> std::optional<std::string> {
    if (rel == "index.html" || rel == "fonts/a.woff2") return "<" + rel + ">";
    return std::nullopt;
  };
  struct Case {
    const char* path;
    const char* body;  // nullptr: none, answered with 404
    const char* type;
  };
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
    ASSERT_EQ(a.has_value(), c.body != nullptr) << c.path;
    if (!a) continue;
    EXPECT_EQ(a->body, c.body) << c.path;
    EXPECT_EQ(a->contentType, c.type) << c.path;
  }
}

}  // namespace
}  // namespace bv
