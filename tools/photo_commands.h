#pragma once

#include <string>
#include <vector>

namespace bv {

// brimvale-tool exif FILE: the orientation and capture time read from the file's head.
int exifCommand(const std::vector<std::string>& args);

// brimvale-tool prepare FILE OUTDIR [--mime TYPE]: writes web.jpg and thumb.jpg into OUTDIR.
int prepareCommand(const std::vector<std::string>& args);

}  // namespace bv
