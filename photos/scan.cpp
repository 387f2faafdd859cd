#include "photos/scan.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "base/lower.h"
#include "base/path.h"
#include "platform/dirlist.h"

namespace bv {
namespace fs = std::filesystem;

namespace {

bool natLessLowered(std::string_view a, std::string_view b);

// lower(), with a shortcut for the names of plain ASCII that nearly all photos have.
std::string lowered(const std::string& s) {
  if (std::any_of(s.begin(), s.end(), [](char c) { return c & 0x80; })) return lower(s);
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

bool ignoredName(const std::string& name) {
  if (name.rfind("._", 0) == 0 || name.rfind("~$", 0) == 0) return true;
  // Only names as long as the fixed ones need lower-casing.
  if (name.size() != 9 && name.size() != 11) return false;
  std::string l = lower(name);
  return l == "thumbs.db" || l == "desktop.ini" || l == ".ds_store";
}

// Leading and trailing white space, Unicode's definition.
std::string trimSpace(std::string s) {
  static const char* const kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  auto spaceAt = [&](size_t i, bool atEnd) -> size_t {
    unsigned char c = s[i];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c < 0x80) return 0;
    for (std::string_view sp : kSpaces) {
      if (!atEnd && s.compare(i, sp.size(), sp) == 0) return sp.size();
      if (atEnd && i + 1 >= sp.size() && s.compare(i + 1 - sp.size(), sp.size(), sp) == 0)
        return sp.size();
    }
    return 0;
  };
  size_t b = 0, n;
  while (b < s.size() && (n = spaceAt(b, false))) b += n;
  size_t e = s.size();
  while (e > b && (n = spaceAt(e - 1, true))) e -= n;
  return s.substr(b, e - b);
}

bool separator(char c) { return kPathSeparators.find(c) != std::string_view::npos; }

// The folder that directly holds the file, from its path relative to the dropped folder's parent.
std::string sectionOf(const std::string& rel) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || separator(rel[i])) {
      parts.push_back(rel.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() >= 3) return trimSpace(parts[parts.size() - 2]);
  if (parts.size() == 2) return trimSpace(parts[0]);
  return "";
}

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && separator(dir.back())) return dir + name;
  return dir + kSeparator + name;
}

// The last name of a path; a root ("/", or on Windows "C:\") stands for itself as "/".
std::string baseName(std::string p) {
  while (p.size() > 1 && separator(p.back())) p.pop_back();
  if (p.size() == 1 && separator(p[0])) return p;
  size_t slash = p.find_last_of(kPathSeparators);
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

class Scanner {
 public:
  Scan scan;

  // A single dropped path cannot give the same path text twice: its walk meets every entry
  // once. Only several paths need the check for repeated ones.
  explicit Scanner(bool checkRepeats) : checkRepeats_(checkRepeats) {}

  void path(const std::string& p) {
    std::error_code ec;
    fs::file_status st = fs::status(utf8Path(p), ec);
    if (st.type() == fs::file_type::not_found) scan.Missing.push_back(p);
    if (ec || !fs::exists(st)) return;
    if (fs::is_directory(st)) {
      std::string name = baseName(p);
      if (scan.Suggested.empty()) scan.Suggested = name;
      walk(p, name == "/" ? "" : name);
      return;
    }
    uintmax_t size = fs::file_size(utf8Path(p), ec);
    if (ec) return;
    examine(p, baseName(p), static_cast<int64_t>(size), "", false);
  }

  void finish() {
    std::unordered_map<std::string, size_t> pos;
    if (scan.Order)
      for (size_t i = 0; i < scan.Order->size(); ++i) pos.emplace(lower((*scan.Order)[i]), i);
    // Sort keys worked out once per item, not once per comparison.
    struct Keyed {
      size_t rank;
      std::string name;
      std::shared_ptr<Photo> item;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(scan.Items.size());
    const std::string* section = nullptr;  // photos of one folder come one after another
    size_t rank = 0;
    for (auto& it : scan.Items) {
      if (!section || *section != it->Section) {
        auto f = pos.find(lowered(it->Section));
        rank = f == pos.end() ? 0 : f->second;
        section = &it->Section;
      }
      keyed.push_back({rank, lowered(it->Name), std::move(it)});
    }
    auto less = [](const Keyed& a, const Keyed& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      return natLessLowered(a.name, b.name);
    };
    // Folders of numbered photos are usually in order already.
    if (!std::is_sorted(keyed.begin(), keyed.end(), less))
      std::stable_sort(keyed.begin(), keyed.end(), less);
    for (size_t i = 0; i < keyed.size(); ++i) scan.Items[i] = std::move(keyed[i].item);
  }

 private:
  const bool checkRepeats_;
  std::unordered_set<std::string> seenPaths;
  std::unordered_set<std::string> seenSections;
  std::string lastSection;  // spelling of the section of the last photo the walk accepted

  // rel: the folder's path relative to the dropped folder's parent.
  void walk(const std::string& dir, const std::string& rel) {
    std::vector<DirEntry> entries;
    if (!listDir(dir, entries)) {
      // The photographer learns that photos may be missing; the walk goes on.
      skip(baseName(dir), "folder cannot be read");
      return;
    }
    const std::string section = sectionOf(rel.empty() ? "x" : rel + "/x");  // for every file here
    for (const auto& e : entries) {
      std::string p = joinPath(dir, e.name);
      if (e.kind == DirEntry::Folder) {
        if (e.name[0] != '.') walk(p, rel.empty() ? e.name : rel + "/" + e.name);
        continue;
      }
      examine(std::move(p), e.name, e.size, section, true);  // a link is examined, not followed
    }
  }

  void skip(const std::string& name, const char* reason) {
    if (!scan.Skipped) scan.Skipped.emplace();
    scan.Skipped->push_back(Skip{name, reason});
  }

  void examine(std::string p, const std::string& name, int64_t size, const std::string& section,
               bool walked) {
    if (ignoredName(name)) return;
    if (checkRepeats_ && !seenPaths.insert(p).second) return;
    MimeType mt = mimeFor(name);
    const char* reason = !mt.ok                  ? "not a photo"
                         : size > kMaxPhotoBytes ? "bigger than 25 MB"
                         : size == 0             ? "empty file"
                                                 : nullptr;
    if (reason) return skip(name, reason);
    if (walked && !section.empty() && section != lastSection &&
        seenSections.insert(lower(section)).second) {
      if (!scan.Order) scan.Order.emplace();
      scan.Order->push_back(section);
    }
    auto item = std::make_shared<Photo>();
    item->Path = std::move(p);
    item->Name = name;
    item->Section = section;
    item->Size = size;
    item->Mime = mt.mime;
    item->Ext = mt.ext;
    scan.Items.push_back(std::move(item));
    scan.Bytes += size;
    if (walked) lastSection = section;
  }
};

}  // namespace

Scan ScanPaths(const std::vector<std::string>& paths) {
  Scanner s(paths.size() > 1);
  for (const auto& p : paths) s.path(p);
  s.finish();
  return std::move(s.scan);
}

MimeType mimeFor(std::string_view name) {
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : lower(name.substr(dot));
  if (ext == ".jpg" || ext == ".jpeg") return {"image/jpeg", "jpg", true};
  if (ext == ".png") return {"image/png", "png", true};
  if (ext == ".webp") return {"image/webp", "webp", true};
  return {};
}

bool natLess(std::string_view a, std::string_view b) { return natLessLowered(lower(a), lower(b)); }

namespace {

bool natLessLowered(std::string_view a, std::string_view b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (!digit(a[i]) || !digit(b[j])) {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i, ++j;
      continue;
    }
    size_t ie = i, je = j;
    while (ie < a.size() && digit(a[ie])) ++ie;
    while (je < b.size() && digit(b[je])) ++je;
    while (i < ie && a[i] == '0') ++i;
    while (j < je && b[j] == '0') ++j;
    std::string_view ra = a.substr(i, ie - i), rb = b.substr(j, je - j);
    if (ra.size() != rb.size()) return ra.size() < rb.size();
    if (ra != rb) return ra < rb;
    i = ie, j = je;
  }
  return a.size() - i < b.size() - j;
}

}  // namespace

}  // namespace bv
