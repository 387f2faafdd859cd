#pragma once

#include <string>
#include <vector>

namespace bv {

// Each takes the arguments after its name and returns the exit status.
int scanCommand(const std::vector<std::string>& args);
int uploadCommand(const std::vector<std::string>& args);
int exifCommand(const std::vector<std::string>& args);
int prepareCommand(const std::vector<std::string>& args);
int signInCommand(const std::vector<std::string>& args);

}  // namespace bv
