// Checks of outside input: storage keys, media types, dates, identifiers; and slugs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace bv::dev {

// At most 512 bytes of "/"-separated segments of [A-Za-z0-9._-], each 1 to 128 long and
// neither "." nor "..".
bool validKey(std::string_view key);
// The key lies under "studios/<studioID>/" with at least one more segment.
bool keyOfStudio(std::string_view key, std::string_view studioID);
// dir / key for a valid key that stays inside dir; empty otherwise.
std::filesystem::path objectPath(const std::filesystem::path& dir, std::string_view key);

// "type/subtype" of token characters, at most 100 bytes.
bool validMime(std::string_view mime);
// One of the types the uploader stores: image/jpeg, image/png or image/webp. Storage takes no
// other, so nothing it serves from this origin can run as a page or a script.
bool photoMime(std::string_view mime);
// Empty, or a real calendar day written YYYY-MM-DD.
bool validDate(std::string_view date);
// 1 to maxLen ASCII digits.
bool allDigits(std::string_view s, size_t maxLen);
// 1 to 64 characters of [A-Za-z0-9_-].
bool validID(std::string_view id);

// Lower-case ASCII letters and digits of the title joined by single "-", at most 48 long;
// "gallery" when nothing is left.
std::string slugify(std::string_view title);

// Text without leading and trailing spaces, tabs and line breaks.
std::string trimmed(std::string_view s);

}  // namespace bv::dev
