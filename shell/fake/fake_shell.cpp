/*
 * Plays the desktop without touching one: requests are appended to lists or counted, and tests
 * read them back as copies. Tests steer the outcomes beforehand through answerPicker(),
 * setOpenWorks() and setClipboardWorks(). mu_ guards all the fields, so the application may call
 * from other threads while a test looks on.
 */
#include "shell/fake/fake_shell.h"

namespace bv {

void FakeShell::showWindow() {
  std::lock_guard lk(mu_);
  ++shown_;
}

void FakeShell::hideWindow() {
  std::lock_guard lk(mu_);
  ++hidden_;
}

void FakeShell::setTrayIcon(const std::string& png) {
  std::lock_guard lk(mu_);
  icons_.push_back(png);
}

void FakeShell::setTrayTooltip(const std::string& text) {
  std::lock_guard lk(mu_);
  tooltips_.push_back(text);
}

void FakeShell::emitEvent(const std::string& name, const nlohmann::json& value) {
  std::lock_guard lk(mu_);
  events_.push_back({name, value});
}

std::optional<std::string> FakeShell::chooseFolder(const std::string& title) {
  std::lock_guard lk(mu_);
  // The title is recorded even when no answer is queued and the picker counts as cancelled.
  titles_.push_back(title);
  if (answers_.empty()) return std::nullopt;
  auto a = answers_.front();
  answers_.pop_front();
  return a;
}

bool FakeShell::setClipboard(const std::string& text) {
  std::lock_guard lk(mu_);
  // A refused text is not recorded, so clipboard() lists only what was accepted.
  if (!clipboardWorks_) return false;
  clipboard_.push_back(text);
  return true;
}

Error FakeShell::openURL(const std::string& url) {
  std::lock_guard lk(mu_);
  // As with the clipboard, a failed opening leaves no trace in opened().
  if (!openWorks_) return Error("no browser opener (xdg-open) found");
  opened_.push_back(url);
  return {};
}

void FakeShell::notify(const std::string& title, const std::string& body) {
  std::lock_guard lk(mu_);
  notes_.emplace_back(title, body);
}

std::vector<std::pair<std::string, std::string>> FakeShell::notifications() {
  std::lock_guard lk(mu_);
  return notes_;
}

// Returns at once, as there is no loop to run; quit() only sets a flag for quitAsked().
Error FakeShell::run() { return {}; }

void FakeShell::quit() {
  std::lock_guard lk(mu_);
  quit_ = true;
}

// Answers are used up first in, first out: queue "/a" and then nullopt, and the first picker
// returns "/a", the second is cancelled.
void FakeShell::answerPicker(std::optional<std::string> path) {
  std::lock_guard lk(mu_);
  answers_.push_back(std::move(path));
}

void FakeShell::setOpenWorks(bool works) {
  std::lock_guard lk(mu_);
  openWorks_ = works;
}

void FakeShell::setClipboardWorks(bool works) {
  std::lock_guard lk(mu_);
  clipboardWorks_ = works;
}

std::vector<FakeShell::Event> FakeShell::events() {
  std::lock_guard lk(mu_);
  return events_;
}

std::vector<FakeShell::Event> FakeShell::events(const std::string& name) {
  std::lock_guard lk(mu_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

// Defines a getter that copies one list of strings under the lock. The copy is made before the
// lock is released, so the caller's list does not change with later calls.
#define BV_COPY(fn, field)                   \
  std::vector<std::string> FakeShell::fn() { \
    std::lock_guard lk(mu_);                 \
    return field;                            \
  }
BV_COPY(trayIcons, icons_)
BV_COPY(tooltips, tooltips_)
BV_COPY(clipboard, clipboard_)
BV_COPY(opened, opened_)
BV_COPY(pickerTitles, titles_)
#undef BV_COPY

int FakeShell::shown() {
  std::lock_guard lk(mu_);
  return shown_;
}

int FakeShell::hidden() {
  std::lock_guard lk(mu_);
  return hidden_;
}

bool FakeShell::quitAsked() {
  std::lock_guard lk(mu_);
  return quit_;
}

}  // namespace bv
