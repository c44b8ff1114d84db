#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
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

// Writes `bytes` to `path` + ".pending" (owner-only on Linux), flushes it to disk and moves it
// onto `path` in one step, so a reader sees the old file or the whole new one. On failure the
// pending file is removed and `error` is the failing call's error; a failure after the move
// (making it durable) removes the new file too, so `path` then holds nothing.
[[nodiscard]] FileResult writeFileReplacing(const std::filesystem::path& path,
                                            std::span<const std::byte> bytes);

[[nodiscard]] inline FileResult writeFileReplacing(const std::filesystem::path& path,
                                                   std::string_view bytes) {
  return writeFileReplacing(path, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// Reads the whole file, opened for reading with only reads shared. A file larger than
// `maxBytes` fails with EFBIG / ERROR_FILE_TOO_LARGE, a short read with EIO / ERROR_HANDLE_EOF.
// An empty file is a success with no bytes.
[[nodiscard]] FileReadResult readFileLimited(const std::filesystem::path& path,
                                             std::size_t maxBytes);

// Deletes a file. A missing file fails with ENOENT / ERROR_FILE_NOT_FOUND (isFileNotFound).
[[nodiscard]] FileResult removeFile(const std::filesystem::path& path);

// True for the errors that mean "there is no such file": ENOENT on Linux; ERROR_FILE_NOT_FOUND
// and ERROR_PATH_NOT_FOUND (its directory is missing too) on Windows.
[[nodiscard]] bool isFileNotFound(ErrorCode error);

}  // namespace kuvo::platform
