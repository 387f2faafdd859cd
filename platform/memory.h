// How this process hands memory back.
#pragma once

namespace bv {

// Large blocks (a decoded photo) go back to the system as soon as they are freed, instead of
// staying in the heap of the thread that freed them. Called once, first thing in main.
void returnLargeBlocksAtOnce();

}  // namespace bv
