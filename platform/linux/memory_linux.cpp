#include <malloc.h>

#include "platform/memory.h"

namespace bv {

// glibc raises its mmap threshold each time a mapped block is freed, so after the first photo
// every decode buffer comes from a thread's heap and stays there: with a dozen worker threads
// that is most of the process's memory. A threshold set by hand stays where it is.
void returnLargeBlocksAtOnce() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

}  // namespace bv
