/*
 * Copies the arguments after argv[0], giving an empty list when there are none.
 */
#include "platform/args.h"

namespace bv {

std::vector<std::string> programArgs(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace bv
