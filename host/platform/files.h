#pragma once

#include <cstddef>
#include <vector>

#include "platform/error_code.h"

namespace kuvo::platform {

struct FileResult {
  bool ok = false;
  ErrorCode error = 0;
};

struct FileReadResult {
  bool ok = false;
  ErrorCode error = 0;
  std::vector<std::byte> bytes;
};

// True for the errors that mean "there is no such file": ENOENT on Linux; ERROR_FILE_NOT_FOUND
// and ERROR_PATH_NOT_FOUND (its directory is missing too) on Windows.
[[nodiscard]] bool isFileNotFound(ErrorCode error);

}  // namespace kuvo::platform
