#include "platform/memory.h"

namespace bv {

// The Windows heap maps each block above about half a megabyte on its own and unmaps it when
// it is freed.
void returnLargeBlocksAtOnce() {}

}  // namespace bv
