// Folder prompts through a tab: the newest tab asks with the browser's prompt dialog and posts
// the answer to /prompt/<id>.
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "service/loopback_server.h"
#include "shell/browser/event_streams.h"

namespace bv {

class PromptBroker {
 public:
  // The folder typed in the newest tab; nullopt when it was cancelled (an empty answer), no
  // answer came within the limit or the broker closed.
  std::optional<std::string> ask(EventStreams& tabs, const std::string& title);
  // Adds the route of the tabs' answers.
  void route(LoopbackServer& server);
  // Ends every wait.
  void close();

 private:
  void answer(const std::string& id, const std::string& text);

  struct Prompt {
    std::string id;
    bool answered = false;
    std::string answer;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Prompt>> prompts_;
  uint64_t next_ = 0;
  bool closed_ = false;
};

}  // namespace bv
