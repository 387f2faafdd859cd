/*
 * Flattens a view into one JSON object for the page, leaving the nested parts to their own toJSON
 * overloads.
 */
#include "app/view.h"

namespace bv {

Json toJSON(const View& v) {
  Json j = Json::object();
  j["signed_in"] = v.SignedIn;
  j["connecting"] = v.Connecting;
  j["connect_err"] = v.ConnectErr;
  j["studio"] = v.Studio;
  j["studio_slug"] = v.StudioSlug;
  j["used"] = v.Used;
  j["limit"] = v.Limit;
  j["offline"] = v.Offline;
  j["notice"] = v.Notice;
  // The key stays present as null when nothing is pending.
  j["pending"] = v.Pending ? toJSON(*v.Pending) : Json(nullptr);
  // Made an array up front: a default Json is null and would stay so without jobs.
  Json jobs = Json::array();
  for (const auto& job : v.Jobs) jobs.push_back(toJSON(job));
  j["jobs"] = std::move(jobs);
  j["settings"] = toJSON(v.Settings);
  j["version"] = v.Version;
  j["platform"] = v.Platform;
  j["without_keyring"] = v.WithoutKeyring;
  j["seq"] = v.Seq;
  return j;
}

}  // namespace bv
