#include "platform/files.h"

#include <cstddef>
#include <filesystem>
#include <limits>
#include <span>

#include <windows.h>

namespace kuvo::platform {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }

  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void close() {
    ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

[[nodiscard]] FileResult failAndRemove(Handle& file, const std::filesystem::path& pending) {
  const DWORD error = ::GetLastError();
  if (file.valid()) file.close();
  ::DeleteFileW(pending.c_str());
  ::SetLastError(error);
  return {.ok = false, .error = error};
}

}  // namespace

FileResult writeFileReplacing(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  if (bytes.size() > std::numeric_limits<DWORD>::max()) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return {.ok = false, .error = ERROR_INVALID_PARAMETER};
  }
  std::filesystem::path pending = path;
  pending += L".pending";

  Handle file(::CreateFileW(pending.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return {.ok = false, .error = ::GetLastError()};

  DWORD written = 0;
  const DWORD size = static_cast<DWORD>(bytes.size());
  if (!::WriteFile(file.get(), bytes.data(), size, &written, nullptr)) {
    return failAndRemove(file, pending);
  }
  if (written != size) {
    ::SetLastError(ERROR_WRITE_FAULT);
    return failAndRemove(file, pending);
  }
  if (!::FlushFileBuffers(file.get())) return failAndRemove(file, pending);
  file.close();
  if (!::MoveFileExW(pending.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return failAndRemove(file, pending);
  }
  return {.ok = true};
}

FileReadResult readFileLimited(const std::filesystem::path& path, std::size_t maxBytes) {
  const Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return {.ok = false, .error = ::GetLastError()};
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return {.ok = false, .error = ::GetLastError()};
  if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > maxBytes ||
      static_cast<unsigned long long>(size.QuadPart) > std::numeric_limits<DWORD>::max()) {
    return {.ok = false, .error = ERROR_FILE_TOO_LARGE};
  }

  FileReadResult result{.ok = true};
  result.bytes.resize(static_cast<std::size_t>(size.QuadPart));
  if (result.bytes.empty()) return result;
  DWORD read = 0;
  const DWORD wanted = static_cast<DWORD>(result.bytes.size());
  if (!::ReadFile(file.get(), result.bytes.data(), wanted, &read, nullptr)) {
    return {.ok = false, .error = ::GetLastError()};
  }
  if (read != wanted) return {.ok = false, .error = ERROR_HANDLE_EOF};
  return result;
}

FileResult removeFile(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str())) return {.ok = false, .error = ::GetLastError()};
  return {.ok = true};
}

bool isFileNotFound(ErrorCode error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace kuvo::platform
