// The browser host's error answers: a status and {"error": "..."}.
#pragma once

#include <httplib.h>

#include <string>

#include "base/json.h"

namespace bv {

inline void answerError(httplib::Response& res, int status, const std::string& text) {
  Json body = Json::object();
  body["error"] = text;
  res.status = status;
  res.set_content(encodeJSONCompact(body), "application/json");
}

}  // namespace bv
