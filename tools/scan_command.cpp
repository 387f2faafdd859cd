#include <cstdio>

#include "base/json.h"
#include "engine/store.h"
#include "photos/scan.h"
#include "tools/commands.h"

namespace bv {

int scanCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs("usage: brimvale-tool scan PATH...\n", stderr);
    return 1;
  }
  Scan s = ScanPaths(args);
  Json items = Json::array();
  for (const auto& it : s.Items) items.push_back(toJSON(*it));
  Json out = Json::object();
  out["items"] = std::move(items);
  out["order"] = s.Order ? Json(*s.Order) : Json(nullptr);
  out["skipped"] = toJSON(s.Skipped);
  out["bytes"] = s.Bytes;
  out["suggested"] = s.Suggested;
  std::printf("%s\n", encodeJSON(out).c_str());
  return 0;
}

}  // namespace bv
