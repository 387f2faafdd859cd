// brimvale-tool: diagnostics over the core library.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/photo_commands.h"

namespace {

struct Command {
  const char* name;
  const char* usage;
  std::function<int(const std::vector<std::string>&)> run;
};

const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {"scan", "scan PATH...", bv::scanCommand},
      {"exif", "exif FILE", bv::exifCommand},
      {"prepare", "prepare FILE OUTDIR [--mime TYPE]", bv::prepareCommand},
      {"upload",
       "upload --token-file FILE (--title TITLE [--date YYYY-MM-DD] | --gallery ID "
       "--gallery-title TITLE) PATH...",
       bv::uploadCommand},
  };
  return all;
}

int usage() {
  std::fputs("usage: brimvale-tool COMMAND ARGS...\n", stderr);
  for (const auto& c : commands()) std::fprintf(stderr, "  brimvale-tool %s\n", c.usage);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& c : commands())
    if (name == c.name) return c.run(args);
  return usage();
}
