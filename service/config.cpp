#include "service/config.h"

namespace bv {

const char* apiBase() { return BRIMVALE_API_BASE; }
const char* siteBase() { return BRIMVALE_SITE_BASE; }

}  // namespace bv
