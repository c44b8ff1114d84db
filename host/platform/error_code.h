#pragma once

#include <cstdint>
#include <filesystem>

namespace kuvo::platform {

// An operating-system error number: a Windows error code on Windows, an errno value elsewhere.
// 0 means success; a failing call never reports 0.
using ErrorCode = std::uint32_t;

// The three errors the host reports by meaning rather than from a failing call.
extern const ErrorCode kErrorBusy;      // ERROR_BUSY (170) / EBUSY
extern const ErrorCode kErrorInvalid;   // ERROR_INVALID_PARAMETER (87) / EINVAL
extern const ErrorCode kErrorNotFound;  // ERROR_FILE_NOT_FOUND (2) / ENOENT

struct PathResult {
  std::filesystem::path path;
  ErrorCode error = 0;  // 0 when path holds the answer
};

}  // namespace kuvo::platform
