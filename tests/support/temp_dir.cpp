/*
 * Makes a randomly named folder under the system's temporary directory and removes its whole tree
 * on destruction.
 */
#include "tests/support/temp_dir.h"

#include <random>
#include <stdexcept>
#include <system_error>

namespace bvtest {

TempDir::TempDir() {
  std::random_device rd;
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto p = base / ("brimvale-test-" + std::to_string(rd()) + std::to_string(rd()));
    // This is false for a name that already exists, so another folder is never adopted; the next
    // attempt draws a new name.
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::sub(const std::string& name) const {
  // The last component itself is not created.
  auto p = path_ / name;
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  return p;
}

}  // namespace bvtest
