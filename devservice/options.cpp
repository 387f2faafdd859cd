/*
 * Turns the command line into a Config. parseOptions first sets the default port, then walks the
 * arguments, so a --listen value overrides it, and last fills in the data directory and checks
 * rules that need the final values. Failures come back as false with a message in err, and cfg may
 * by then be partly filled. Only loopback hosts are accepted for listening.
 */
#include "devservice/options.h"

#include <algorithm>
#include <cstdlib>

#include "devservice/checks.h"

namespace bv::dev {
namespace {

bool loopbackHost(const std::string& h) {
  if (h == "localhost" || h == "::1") return true;
  int parts = 0;
  size_t i = 0;
  while (i <= h.size()) {
    // min turns a missing dot (npos) into the end of the text, so the last part is tested like the
    // others.
    size_t end = std::min(h.find('.', i), h.size());
    std::string part = h.substr(i, end - i);
    if (!allDigits(part, 3) || std::stoi(part) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    i = end + 1;
  }
  return parts == 4;
}

bool parseListen(const std::string& v, Config& cfg, std::string& err) {
  std::string host, port;
  if (!v.empty() && v[0] == '[') {
    size_t close = v.find("]:");
    if (close == std::string::npos) return err = "--listen needs HOST:PORT", false;
    host = v.substr(1, close - 1);
    port = v.substr(close + 2);
  } else {
    // The last colon splits, so an unbracketed ::1:8417 also works: host ::1, port 8417.
    size_t colon = v.rfind(':');
    if (colon == std::string::npos) return err = "--listen needs HOST:PORT", false;
    host = v.substr(0, colon);
    port = v.substr(colon + 1);
  }
  if (!loopbackHost(host))
    return err = "--listen takes a loopback host (127.x.x.x, localhost or ::1)", false;
  if (!allDigits(port, 5) || std::stoi(port) > 65535)
    return err = "--listen: bad port " + port, false;
  cfg.host = host;
  cfg.port = std::stoi(port);
  return true;
}

}  // namespace

int portOfURL(const std::string& url) {
  size_t scheme = url.find("://");
  std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  size_t colon = rest.rfind(':');
  // A ] after the last colon means the colon belongs to an IPv6 address: [::1] has no port and
  // falls to the scheme's 443 or 80.
  if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
    std::string port = rest.substr(colon + 1);
    if (allDigits(port, 5) && std::stoi(port) <= 65535) return std::stoi(port);
  }
  return url.rfind("https:", 0) == 0 ? 443 : 80;
}

bool wantsHelp(const std::vector<std::string>& args) {
  return std::find_if(args.begin(), args.end(), [](const std::string& a) {
           return a == "--help" || a == "-h";
         }) != args.end();
}

std::string defaultDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored and HOME is used instead.
  if (xdg && *xdg == '/') return std::string(xdg) + "/brimvale-devservice";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/brimvale-devservice";
}

bool parseOptions(const std::vector<std::string>& args, int defaultPort, Config& cfg,
                  std::string& err) {
  cfg.port = defaultPort;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--auto-approve") {
      cfg.autoApprove = true;
      continue;
    }
    // A new option that takes a value must be added both here and to the assignments below, or it
    // is rejected as unknown or silently dropped.
    if (a != "--listen" && a != "--data" && a != "--studio" && a != "--studio-slug" &&
        a != "--quota" && a != "--tls-cert" && a != "--tls-key") {
      err = "unknown argument: " + a;
      return false;
    }
    if (i + 1 >= args.size()) {
      err = a + " needs a value";
      return false;
    }
    // The next argument is the value whatever it looks like, even one starting with dashes.
    const std::string& v = args[++i];
    if (a == "--listen" && !parseListen(v, cfg, err)) return false;
    if (a == "--data") cfg.dataDir = v;
    if (a == "--studio") cfg.studio = v;
    if (a == "--studio-slug") cfg.studioSlug = v;
    if (a == "--tls-cert") cfg.tlsCert = v;
    if (a == "--tls-key") cfg.tlsKey = v;
    if (a == "--quota") {
      // 18 digits stay below the 64-bit signed limit, so stoll cannot overflow.
      if (!allDigits(v, 18)) {
        err = "--quota takes a number of bytes";
        return false;
      }
      cfg.quota = std::stoll(v);
    }
  }
  if (cfg.dataDir.empty()) cfg.dataDir = defaultDataDir();
  if (cfg.studio.empty()) {
    err = "--studio needs a name";
    return false;
  }
  if (cfg.tlsCert.empty() != cfg.tlsKey.empty()) {
    err = "--tls-cert and --tls-key go together";
    return false;
  }
  if (!cfg.studioSlug.empty() && slugify(cfg.studioSlug) != cfg.studioSlug) {
    err = "--studio-slug takes lower-case letters, digits and dashes";
    return false;
  }
  return true;
}

}  // namespace bv::dev
