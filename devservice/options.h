// The command line of brimvale-devservice.
#pragma once

#include <string>
#include <vector>

#include "devservice/service.h"

namespace bv::dev {

// Fills cfg from the arguments (after the program name); false with err set on a bad one.
// defaultPort is the port of the build's API address.
bool parseOptions(const std::vector<std::string>& args, int defaultPort, Config& cfg,
                  std::string& err);

// The port of an address like "http://127.0.0.1:8417" (80 or 443 by scheme when it has none).
int portOfURL(const std::string& url);

// What --help prints.
inline constexpr const char* kUsage =
    "usage: brimvale-devservice [--listen HOST:PORT] [--data DIR] [--studio NAME]\n"
    "                           [--studio-slug SLUG] [--quota BYTES] [--auto-approve]\n"
    "                           [--tls-cert FILE --tls-key FILE]\n"
    "The stand-in gallery service on loopback.\n"
    "  --listen HOST:PORT   loopback address (127.x.x.x, localhost or ::1); port 0 picks one\n"
    "  --data DIR           data folder (default $XDG_DATA_HOME/brimvale-devservice)\n"
    "  --studio NAME        name of the demo studio (default Demo Studio)\n"
    "  --studio-slug SLUG   the demo studio's slug (public links on its sub-domain)\n"
    "  --quota BYTES        storage limit of the demo studio (default 10 GiB)\n"
    "  --auto-approve       the connect page approves sign-ins at once\n"
    "  --tls-cert FILE      serve HTTPS with this PEM certificate (chain)\n"
    "  --tls-key FILE       and this PEM private key\n";

// Whether the arguments ask for the usage text.
bool wantsHelp(const std::vector<std::string>& args);

// $XDG_DATA_HOME/brimvale-devservice, else ~/.local/share/brimvale-devservice.
std::string defaultDataDir();

}  // namespace bv::dev
