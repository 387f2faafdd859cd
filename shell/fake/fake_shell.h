// A host for tests: records what the application asks of it.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace bv {

class FakeShell : public Shell {
 public:
  struct Event {
    std::string name;
    nlohmann::json value;
  };

  void showWindow() override;
  void hideWindow() override;
  void setTrayIcon(const std::string& png) override;
  void setTrayTooltip(const std::string& text) override;
  void emitEvent(const std::string& name, const nlohmann::json& value) override;
  std::optional<std::string> chooseFolder(const std::string& title) override;
  bool setClipboard(const std::string& text) override;
  Error openURL(const std::string& url) override;
  void notify(const std::string& title, const std::string& body) override;
  Error run() override;
  void quit() override;

  // What the next folder pickers answer (nullopt: cancelled); cancelled once empty.
  void answerPicker(std::optional<std::string> path);
  void setClipboardWorks(bool works);
  void setOpenWorks(bool works);  // false: openURL fails as with no xdg-open

  // Copies of what was recorded.
  std::vector<Event> events();
  std::vector<Event> events(const std::string& name);
  std::vector<std::string> trayIcons();  // PNG bytes, in order
  std::vector<std::string> tooltips();
  std::vector<std::string> clipboard();
  std::vector<std::string> opened();
  std::vector<std::string> pickerTitles();
  std::vector<std::pair<std::string, std::string>> notifications();  // title, body
  int shown();
  int hidden();
  bool quitAsked();

 private:
  std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::string> icons_, tooltips_, clipboard_, opened_, titles_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<std::pair<std::string, std::string>> notes_;
  bool clipboardWorks_ = true;
  bool openWorks_ = true;
  int shown_ = 0, hidden_ = 0;
  bool quit_ = false;
};

}  // namespace bv
