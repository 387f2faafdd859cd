/*
 * Opens a url in the browser by way of a small local page, so that the url itself does not appear
 * among the opener's arguments. open() finds xdg-open, writes a page that redirects to the url and
 * hands spawn() the page's file address. Pages that were opened successfully stay on disk and are
 * listed in pages_ under mu_ until forget() deletes them.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/random.h"
#include "shell/runtime_folder.h"
#include "shell/open.h"

namespace bv {

namespace {

constexpr int kFailureWaitMs = 3000;  // an opener that fails does so at once

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // With "/a:/b" the first round takes "/a" and leaves "/b"; the last round finds no colon and
    // empties dirs, which ends the loop.
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // An empty PATH entry traditionally means the current folder; it is skipped here.
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// The result goes inside double-quoted attributes, so the double quote has to be escaped, while a
// single quote can stay.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string fileURL(std::string_view path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Bytes are read as unsigned so that those above 127 index digits correctly; a space, 0x20,
  // becomes "%20".
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain)
      out += char(c);
    else
      out += '%', out += digits[c >> 4], out += digits[c & 15];
  }
  return out;
}

// Writes the page that forwards the browser to url, readable by this user only.
Result<std::string> writeRedirect(const std::string& url) {
  std::string dir = privateRuntimeFolder();
  if (dir.empty()) return Error("no private folder for the browser's address");
  unsigned char b[12];
  if (secureRandom(b, sizeof b)) return Error("no random name for the browser's address");
  std::string name = "brimvale-open-";
  // Two hex digits for each byte, 24 in all.
  for (unsigned char c : b) name += "0123456789abcdef"[c >> 4], name += "0123456789abcdef"[c & 15];
  std::string path = dir + "/" + name + ".html";
  // O_EXCL makes this fail if the name already exists, so an existing file is never written to.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error("could not write the browser's address");
  std::string to = htmlEscape(url);
  std::string page =
      "<!doctype html>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta http-equiv=\"refresh\" content=\"0;url=" +
      to +
      "\">\n"
      "<title>Brimvale Uploader</title>\n"
      "<p><a href=\"" +
      to + "\">Continue to Brimvale Uploader</a></p>\n";
  // A short write counts as a failure too, since half a page might not redirect.
  bool written = ::write(fd, page.data(), page.size()) == ssize_t(page.size());
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    return Error("could not write the browser's address");
  }
  return path;
}

// Runs prog with arg without waiting for it to end; false when it could not start or ended
// with a failure within a short wait. A helper process waits, so nobody has to reap the opener.
bool spawn(const std::string& prog, const std::string& arg) {
  // Built before the fork: in a program with threads the child should not allocate memory before
  // exec.
  const char* argv[] = {prog.c_str(), arg.c_str(), nullptr};
  pid_t helper = ::fork();
  if (helper < 0) return false;
  if (helper == 0) {
    pid_t opener = ::fork();
    if (opener < 0) ::_exit(1);
    if (opener == 0) {
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    // Looks every 20 ms, at most 150 times, so open() can hold its caller for about three seconds.
    for (int waited = 0; waited < kFailureWaitMs; waited += 20) {
      int status = 0;
      if (::waitpid(opener, &status, WNOHANG) == opener)
        ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1);
      ::poll(nullptr, 0, 20);
    }
    ::_exit(0);  // still running: the browser is on its way
  }
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated.
  while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

Error BrowserOpener::open(const std::string& url) {
  std::string prog = findProgram("xdg-open");
  if (prog.empty()) return Error("no browser opener (xdg-open) found");
  Result<std::string> page = writeRedirect(url);
  if (page.err) return page.err;
  if (!spawn(prog, fileURL(page.value))) {
    ::unlink(page.value.c_str());
    return Error("the browser could not be opened");
  }
  std::lock_guard lk(mu_);
  // The browser may not have read the page yet, so it is remembered here instead of deleted.
  pages_.push_back(page.value);
  return {};
}

void BrowserOpener::forget() {
  std::lock_guard lk(mu_);
  for (const auto& p : pages_) ::unlink(p.c_str());
  pages_.clear();
}

}  // namespace bv
