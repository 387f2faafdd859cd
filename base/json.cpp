/*
 * Encodes JSON with HTML-sensitive characters escaped, parses it without exceptions under a
 * nesting limit, and reads single members into typed variables. The field readers share one lookup
 * and report false only for a wrong type or range, so a missing member keeps the caller's default.
 */
#include "base/json.h"

#include <cstdint>

namespace bv {
namespace {

std::string escapeHTML(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

// Deepest nesting of brackets outside strings.
int depthOf(std::string_view text) {
  // {"a":[1]} gives 2, while brackets inside a string count for nothing.
  int depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      // May go below zero on a stray closing bracket; the parser rejects such text anyway.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::string encodeJSON(const Json& v) {
  // Outside strings JSON has no "<", ">" or "&", so escaping the whole text is exact.
  return escapeHTML(v.dump(1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// An indent of -1 puts everything on one line; replace swaps invalid UTF-8 for U+FFFD where dump
// would otherwise throw.
std::string encodeJSONCompact(const Json& v) {
  return escapeHTML(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<Json> parseJSON(std::string_view text, int maxDepth) {
  return parseJSON(text, nullptr, maxDepth);
}

std::optional<Json> parseJSON(std::string_view text, const Json::parser_callback_t& cb,
                              int maxDepth) {
  // Runs on the raw text, before any nested value is built.
  if (depthOf(text) > maxDepth) return std::nullopt;
  Json v = Json::parse(text.begin(), text.end(), cb, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// The result points into obj and is valid only while obj lives and keeps that member.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool readField(const Json& obj, const char* key, std::string& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool readField(const Json& obj, const char* key, bool& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool readField(const Json& obj, const char* key, int64_t& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return true;
  // Larger values would turn negative in the conversion: 9223372036854775808 is refused, one less
  // is accepted.
  if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)) return false;
  // Holds for signed and unsigned integers but not for floats, so 3.0 is refused.
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return true;
  }
  return false;
}

bool readField(const Json& obj, const char* key, std::vector<std::string>& out) {
  const Json* v = member(obj, key);
  if (!v) return true;
  // Unlike a missing member, an explicit null empties the list.
  if (v->is_null()) {
    out.clear();
    return true;
  }
  if (!v->is_array()) return false;
  std::vector<std::string> got;
  bool ok = true;
  for (const Json& e : *v) {
    if (e.is_string())
      got.push_back(e.get<std::string>());
    else {
      // Keeps the positions: ["a",5,"b"] is stored as "a", "", "b" and the call returns false.
      got.emplace_back();
      ok = false;
    }
  }
  out = std::move(got);
  return ok;
}

bool readField(const Json& obj, const char* key, std::map<std::string, std::string>& out) {
  const Json* v = member(obj, key);
  if (!v) return true;
  if (v->is_null()) {
    out.clear();
    return true;
  }
  if (!v->is_object()) return false;
  bool ok = true;
  // Merges into out: keys already there stay unless overwritten, and entries that are not strings
  // are skipped.
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (it.value().is_string())
      out[it.key()] = it.value().get<std::string>();
    else
      ok = false;
  }
  return ok;
}

}  // namespace bv
