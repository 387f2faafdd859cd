// brimvale-tool: diagnostics over the core library.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/args.h"
#include "platform/memory.h"
#include "tools/commands.h"

namespace {

// One row of the table below. usage and help can be printed without calling run; run gets the
// arguments after the command's name, and main passes its result on as the exit status.
struct Command {
  const char* name;
  const char* usage;
  const char* help;
  int (*run)(const std::vector<std::string>&);
};

// Dispatch, the usage list and each command's help all read from this table, and the list is
// printed in its order. usage has no line break at its end because the printing code adds one;
// help has to end with its own. A new command needs a row here and a declaration in commands.h.
const Command kCommands[] = {
    {"scan", "scan PATH...",
     "Scans files and folders as a drop on the window does and prints the photos, sections and\n"
     "skipped files as JSON. A path that does not exist is named on standard error (exit 1).\n",
     bv::scanCommand},
    {"exif", "exif FILE",
     "Prints the EXIF orientation and capture time of a JPEG, PNG or WebP photo as JSON.\n",
     bv::exifCommand},
    {"prepare", "prepare FILE OUTDIR [--mime TYPE]",
     "Makes the web rendition and the thumbnail of a photo as OUTDIR/web.jpg and\n"
     "OUTDIR/thumb.jpg and prints their sizes as JSON. The type comes from the file name\n"
     "unless --mime gives it.\n",
     bv::prepareCommand},
    {"upload",
     "upload (--title TITLE [--date YYYY-MM-DD] | --gallery ID --gallery-title TITLE) "
     "[--token-file FILE] [--limit-mbps N] [--json] [--trace FILE] PATH...",
     "Uploads the photos of PATH... into a new gallery (--title) or an existing one\n"
     "(--gallery). On a terminal one line shows the progress as it goes; otherwise, or with\n"
     "--json, the job's view is printed as a JSON line whenever it changes. The computer\n"
     "stays awake while photos go out. SIGINT or SIGTERM stops it and saves; run it again\n"
     "with the same paths and gallery to resume the unfinished job. Jobs are kept in the\n"
     "uploader's application folder.\n"
     "  --title TITLE          a new gallery of this name\n"
     "  --date YYYY-MM-DD      the new gallery's date\n"
     "  --gallery ID           an existing gallery, by its identifier\n"
     "  --gallery-title TITLE  the existing gallery's title, as shown\n"
     "  --token-file FILE      the device token in FILE; without it, the one that\n"
     "                         brimvale-tool sign-in or the uploader keeps\n"
     "  --limit-mbps N         at most N megabits per second for the photos (0: no limit);\n"
     "                         without it, the uploader's \"Limit upload speed\" setting\n"
     "  --json                 JSON lines, also on a terminal\n"
     "  --trace FILE           each step of each photo as it begins (b) and ends (e), one\n"
     "                         line each: milliseconds since the start, worker, photo path,\n"
     "                         step, body (0 thumb, 1 web, 2 original, -1 none), b|e; after\n"
     "                         a first line \"#start\", the start in milliseconds of the\n"
     "                         monotonic clock\n"
     "Exit status: 0 every photo went up, 1 an error, 2 the job was paused, 3 done but some\n"
     "photos failed, 130 or 143 stopped by SIGINT or SIGTERM.\n",
     bv::uploadCommand},
    {"sign-in", "sign-in",
     "Signs this computer in through the browser, as the uploader does, and keeps the sealed\n"
     "token where the uploader keeps it, for both.\n",
     bv::signInCommand},
};

// Asked of the first argument only, where the bare word cannot be a file. After a command's name
// main accepts just the two dashed forms, so "scan help" scans a path named help.
bool isHelp(const std::string& a) { return a == "--help" || a == "-h" || a == "help"; }

// The caller picks the stream: standard output when help was asked for, standard error when the
// command line was wrong, so that piped output holds no error text.
void usage(std::FILE* to) {
  std::fputs("usage: brimvale-tool COMMAND ARGS...   (brimvale-tool COMMAND --help for more)\n",
             to);
  for (const auto& c : kCommands) std::fprintf(to, "  brimvale-tool %s\n", c.usage);
}

}  // namespace

int main(int argc, char** argv) {
  bv::returnLargeBlocksAtOnce();
  // The program's own name is not among them: args[0] is the command.
  std::vector<std::string> args = bv::programArgs(argc, argv);
  if (args.empty()) {
    usage(stderr);
    return 1;
  }
  if (isHelp(args[0])) {
    usage(stdout);
    return 0;
  }
  for (const auto& c : kCommands) {
    if (args[0] != c.name) continue;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // Looked for in every position before the command runs, so that asking for help starts no
    // work: "upload --title X --help" prints the text and uploads nothing. A --help given as an
    // option's value counts too.
    for (const auto& a : rest)
      if (a == "--help" || a == "-h") {
        std::printf("usage: brimvale-tool %s\n%s", c.usage, c.help);
        return 0;
      }
    return c.run(rest);
  }
  // Reached only when no row matched, since a match returns from inside the loop.
  std::fprintf(stderr, "brimvale-tool: unknown command %s\n", args[0].c_str());
  usage(stderr);
  return 1;
}
