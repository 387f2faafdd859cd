// The XDG autostart entry: $XDG_CONFIG_HOME/autostart/brimvale-uploader.desktop.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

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

}  // namespace

Result<std::string> programPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return Error(std::string("program path: ") + std::strerror(errno));
  return std::string(buf, static_cast<size_t>(n));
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
