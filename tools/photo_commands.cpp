// brimvale-tool exif and prepare: what the core reads and makes of one photo.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/path.h"
#include "photos/codecs/decode.h"
#include "photos/exif.h"
#include "photos/prepare.h"
#include "photos/scan.h"
#include "platform/readfile.h"
#include "tools/commands.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

// A photo without a capture time gives null, so the key is in the output either way.
Json takenJSON(const std::optional<DateTime>& t) {
  return t ? Json(formatDateTime(*t)) : Json(nullptr);
}

// Width and height from the frame header of a JPEG file; zero when there is none.
std::pair<int, int> jpegSize(const std::vector<uint8_t>& f) {
  // Skips the two bytes of the start-of-image marker; from here on pos should stand on the 0xFF
  // that begins a segment.
  size_t pos = 2;
  // The reads below reach as far as pos + 8, so this bound keeps them inside the data. A file too
  // short for that, even an empty one, falls through to the zeros.
  while (pos + 9 < f.size() && f[pos] == 0xFF) {
    uint8_t m = f[pos + 1];
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding), which carry no picture size. The height is stored before the width, hence the order
    // of the offsets.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)
      return {f[pos + 7] << 8 | f[pos + 8], f[pos + 5] << 8 | f[pos + 6]};
    // The stored length counts its own two bytes but not the marker's: with length bytes 00 10,
    // which is 16, a segment at 2 is followed by one at 2 + 2 + 16 = 20.
    pos += 2 + (size_t(f[pos + 2]) << 8 | f[pos + 3]);
  }
  return {0, 0};
}

// The size is read back from the encoded bytes, so it tells what the written file holds.
Json renditionJSON(const std::vector<uint8_t>& jpeg) {
  auto [w, h] = jpegSize(jpeg);
  Json j = Json::object();
  j["width"] = w;
  j["height"] = h;
  j["bytes"] = jpeg.size();
  return j;
}

bool writeBytes(const fs::path& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  // Closing flushes what is still buffered, so the test after it also catches a write that fails
  // only at the end. A failed open leaves the stream failed and ends up there too.
  out.close();
  if (out) return true;
  std::fprintf(stderr, "cannot write %s\n", pathUTF8(path).c_str());
  return false;
}

}  // namespace

int exifCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: brimvale-tool exif FILE\n", stderr);
    return 1;
  }
  Result<FileStart> file = readFileStart(args[0], kExifHeadBytes);
  if (file.err) {
    std::fprintf(stderr, "%s\n", file.err.text().c_str());
    return 1;
  }
  const auto* head = reinterpret_cast<const uint8_t*>(file.value.bytes.data());
  size_t size = file.value.bytes.size();
  // The content decides here, not the file name, so a misnamed photo is still read.
  if (sniffFormat(head, size) == Format::unknown) {
    std::fprintf(stderr, "%s: not a JPEG, PNG or WebP photo\n", args[0].c_str());
    return 1;
  }
  Exif exif = readExif(head, size);
  Json out = Json::object();
  out["orientation"] = exif.orientation;
  out["taken"] = takenJSON(exif.taken);
  std::printf("%s\n", encodeJSON(out).c_str());
  return 0;
}

int prepareCommand(const std::vector<std::string>& args) {
  std::vector<std::string> plain;
  std::string mime;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--mime" && i + 1 < args.size())
      mime = args[++i];
    else
      plain.push_back(args[i]);
  }
  if (plain.size() != 2) {
    std::fputs("usage: brimvale-tool prepare FILE OUTDIR [--mime TYPE]\n", stderr);
    return 1;
  }
  const std::string& path = plain[0];
  // Prepare opens the file itself; a FIFO or a device must not make it wait.
  if (Result<FileStart> f = readFileStart(path, 0); f.err) {
    std::fprintf(stderr, "%s\n", f.err.text().c_str());
    return 1;
  }
  if (mime.empty()) {
    MimeType t = mimeFor(pathUTF8(utf8Path(path).filename()));
    if (!t.ok) {
      std::fprintf(stderr, "%s: not a JPEG, PNG or WebP name; give --mime\n", path.c_str());
      return 1;
    }
    mime = t.mime;
  }
  Result<Prepared> p = Prepare(path, mime);
  if (!p.ok()) {
    std::fprintf(stderr, "%s\n", p.err.text().c_str());
    return 1;
  }
  fs::path dir = utf8Path(plain[1]);
  std::error_code ec;
  // An error here is not reported by itself: without the folder the write of web.jpg fails and
  // names its path.
  fs::create_directories(dir, ec);
  // If web.jpg fails, thumb.jpg is not tried; if thumb.jpg fails, web.jpg stays in the folder.
  if (!writeBytes(dir / u8"web.jpg", p.value.Web) ||
      !writeBytes(dir / u8"thumb.jpg", p.value.Thumb))
    return 1;
  Json out = Json::object();
  out["width"] = p.value.Width;
  out["height"] = p.value.Height;
  out["taken_at"] = takenJSON(p.value.TakenAt);
  out["web"] = renditionJSON(p.value.Web);
  out["thumb"] = renditionJSON(p.value.Thumb);
  std::printf("%s\n", encodeJSON(out).c_str());
  return 0;
}

}  // namespace bv
