#include "platform/memory.h"

namespace bv {

// The Windows heap gives each large block a mapping of its own and unmaps it when it is freed.
void returnLargeBlocksAtOnce() {}

}  // namespace bv
