#pragma once

#include <filesystem>
#include <string_view>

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

}  // namespace kuvo::test
