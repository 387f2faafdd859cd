#include "engine/engine.h"

namespace bv {

// The run loop of one installed client; it ends when ctx does.
void Engine::runLoop(const Context& ctx) {
  while (!ctx.done()) wake.wait(ctx, deps.clock->real(std::chrono::seconds(30)));
}

}  // namespace bv
