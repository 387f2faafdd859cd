// The JSON text form of the local files, and tolerant field readers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace bv {

using Json = nlohmann::ordered_json;

// One-space indent, members in insertion order, "<", ">" and "&" escaped as \u003c \u003e
// \u0026, no trailing newline. Text that is not valid UTF-8 is written with U+FFFD in place
// of the bad bytes, so encoding never fails on it.
std::string encodeJSON(const Json& v);

// Compact form with the same escaping, for request bodies.
std::string encodeJSONCompact(const Json& v);

// Parses text; none when it is not well-formed JSON or nests deeper than maxDepth.
std::optional<Json> parseJSON(std::string_view text, int maxDepth = 256);
// The same with nlohmann's parser callback: cb sees each value as it is parsed, and a value it
// returns false for is left out of the result, so a long array can be taken one element at a time.
std::optional<Json> parseJSON(std::string_view text, const Json::parser_callback_t& cb,
                              int maxDepth = 256);

// Field readers: a missing key leaves `out` as it is and succeeds; a null leaves a scalar as
// it is and empties a list or map; a value of the wrong type leaves `out` as it is and fails.
bool readField(const Json& obj, const char* key, std::string& out);
bool readField(const Json& obj, const char* key, bool& out);
bool readField(const Json& obj, const char* key, int64_t& out);
bool readField(const Json& obj, const char* key, std::vector<std::string>& out);
bool readField(const Json& obj, const char* key, std::map<std::string, std::string>& out);

// The value under key, or nullptr when obj is not an object or has no such key.
const Json* member(const Json& obj, const char* key);

}  // namespace bv
