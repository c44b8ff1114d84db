#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/runtime_dir.h"

namespace kuvo::test {

// A fresh, empty directory for one test, removed with everything in it when the test ends.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view purpose);
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The runtime folder the host would open in `parent` (parent/kuvo-zeph); adds a test failure
// and answers null when it cannot be opened.
[[nodiscard]] std::unique_ptr<platform::RuntimeFolder> openRuntimeFolder(
    const std::filesystem::path& parent);

}  // namespace kuvo::test
