/*
 * Turns a folder question into a blocking call. ask() lists a Prompt and sends its id and title to
 * the tabs, then sleeps on cv_; the POST handler from route() stores the text through answer() and
 * wakes it. mu_ guards the list, the counter and closed_.
 */
#include "shell/browser/prompts.h"

#include <httplib.h>

#include <chrono>

#include "base/json.h"

namespace bv {

using namespace std::chrono_literals;

namespace {

constexpr auto kPromptLimit = 10min;  // how long a prompt waits for its answer

}  // namespace

std::optional<std::string> PromptBroker::ask(EventStreams& tabs, const std::string& title) {
  auto p = std::make_shared<Prompt>();
  {
    std::lock_guard lk(mu_);
    if (closed_) return std::nullopt;
    p->id = std::to_string(++next_);
    prompts_.push_back(p);
  }
  Json ask = Json::object();
  ask["id"] = p->id;
  ask["title"] = title;
  tabs.send("prompt", encodeJSONCompact(ask), true);
  std::unique_lock lk(mu_);
  // The predicate is tested before the first sleep, so an answer posted straight after send() is
  // not missed.
  cv_.wait_for(lk, kPromptLimit, [&] { return p->answered || closed_; });
  prompts_.remove(p);
  if (!p->answered || p->answer.empty()) return std::nullopt;
  return p->answer;
}

void PromptBroker::route(LoopbackServer& server) {
  server.post(R"(/prompt/([0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<Json> v = parseJSON(req.body);
    // A body that is not a JSON string becomes an empty answer, which ask() reports as cancelled.
    answer(req.matches[1], v && v->is_string() ? v->get<std::string>() : "");
    res.set_content("null", "application/json");
  });
}

void PromptBroker::answer(const std::string& id, const std::string& text) {
  {
    std::lock_guard lk(mu_);
    for (auto& p : prompts_)
      if (p->id == id) p->answered = true, p->answer = text;
  }
  cv_.notify_all();
}

void PromptBroker::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace bv
