// The XDG autostart entry: $XDG_CONFIG_HOME/autostart/brimvale-uploader.desktop.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/configdir.h"
#include "platform/files.h"
#include "platform/system.h"

namespace bv {
namespace fs = std::filesystem;

namespace {

// One argument of an Exec line: quoted, with the characters the desktop-entry format reserves
// escaped, then the whole value escaped as a string value.
std::string execArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Whether path names a program file that can be started.
bool startable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The path the program was started by (its first argument), made absolute; empty when it
// was started by a bare name found on PATH.
std::string startedBy() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  if (first.find('/') == std::string::npos) return "";
  if (first[0] == '/') return first;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? "" : (cwd / first).lexically_normal().string();
}

}  // namespace

Result<std::string> programPath() {
  // After an upgrade the running file is gone and the path it was started by names the new one.
  if (std::string started = startedBy(); !started.empty() && startable(started)) return started;
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return Error(std::string("program path: ") + std::strerror(errno));
  std::string self(buf, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (!startable(self) && self.ends_with(kDeleted)) self.resize(self.size() - kDeleted.size());
  if (!startable(self)) return Error("program path: " + self + " is gone");
  return self;
}

Error setAutostart(bool on) {
  std::string config = userConfigDir();
  if (config.empty()) return Error("autostart: no configuration folder");
  fs::path dir = fs::path(config) / "autostart";
  fs::path entry = dir / "brimvale-uploader.desktop";
  std::error_code ec;
  if (!on) {
    fs::remove(entry, ec);
    return ec ? Error("autostart: " + ec.message()) : Error();
  }
  Result<std::string> self = programPath();
  if (self.err) return self.err;
  fs::create_directories(dir, ec);
  if (ec) return Error("autostart: " + ec.message());
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Brimvale Uploader\n"
      "Exec=" +
      execArgument(self.value) +
      " --background\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  std::string tmp = entry.string() + ".tmp";
  if (Error err = writePrivateFile(tmp, text)) return err;
  fs::rename(tmp, entry, ec);
  return ec ? Error("autostart: " + ec.message()) : Error();
}

std::string deviceName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == 0) return "Linux PC";
  return buf;
}

}  // namespace bv
