// brimvale-tool scan: what a drop of the paths gives.
#include <cstdio>
#include <filesystem>

#include "base/json.h"
#include "base/path.h"
#include "engine/store.h"
#include "photos/scan.h"
#include "tools/commands.h"

namespace bv {

int scanCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs("usage: brimvale-tool scan PATH...\n", stderr);
    return 1;
  }
  // The scan passes over such paths without a word; the person at the terminal is told.
  int status = 0;
  for (const auto& p : args) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::status(utf8Path(p), ec))) continue;
    bool missing = !ec || ec == std::errc::no_such_file_or_directory;
    std::fprintf(stderr, "brimvale-tool scan: %s: %s\n", p.c_str(),
                 missing ? "no such file or folder" : ec.message().c_str());
    status = 1;
  }
  Scan s = ScanPaths(args);
  Json items = Json::array();
  for (const auto& it : s.Items) items.push_back(toJSON(Item(*it)));
  Json out = Json::object();
  out["items"] = std::move(items);
  out["order"] = s.Order ? Json(*s.Order) : Json(nullptr);
  out["skipped"] = toJSON(s.Skipped);
  out["bytes"] = s.Bytes;
  out["suggested"] = s.Suggested;
  std::printf("%s\n", encodeJSON(out).c_str());
  return status;
}

}  // namespace bv
