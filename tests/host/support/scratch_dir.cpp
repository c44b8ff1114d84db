/*
 * Makes a randomly named folder under the system's temporary directory and removes it with its
 * owner. It also opens a runtime folder for tests, turning a failure into a test failure.
 */
#include "support/scratch_dir.h"

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

namespace kuvo::test {
namespace {

constexpr int kAttempts = 16;

}  // namespace

ScratchDir::ScratchDir(std::string_view purpose) {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path candidate =
        base / ("kuvo-" + std::string(purpose) + "-" + std::to_string(random()));
    // False means that a folder of this name already exists; another name is then tried, so a
    // foreign folder is never taken over and later deleted.
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("no scratch directory could be made");
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::unique_ptr<platform::RuntimeFolder> openRuntimeFolder(const std::filesystem::path& parent) {
  auto opened = platform::RuntimeFolder::open(parent);
  // ADD_FAILURE does not leave the function, so the null folder still reaches the caller.
  if (!opened.folder) ADD_FAILURE() << "cannot open the runtime folder: error " << opened.error;
  return std::move(opened.folder);
}

}  // namespace kuvo::test
