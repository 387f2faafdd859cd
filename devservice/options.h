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

// $XDG_DATA_HOME/brimvale-devservice, else ~/.local/share/brimvale-devservice.
std::string defaultDataDir();

}  // namespace bv::dev
