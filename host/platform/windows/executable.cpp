/*
 * Finds the running executable's folder by cutting its module path at the last separator.
 */
#include "platform/executable.h"

#include <windows.h>

#include <string>

namespace kuvo::platform {

namespace {
constexpr DWORD kMaxPathChars = 32'767;
}  // namespace

PathResult executableDirectory() {
  std::wstring path(kMaxPathChars, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), kMaxPathChars);
  // A length equal to the buffer size means a truncated path, which must fail even if no error was
  // set.
  if (length == 0 || length >= kMaxPathChars) {
    const DWORD error = GetLastError();
    return {.error = error != 0 ? error : ERROR_INSUFFICIENT_BUFFER};
  }
  path.resize(length);
  const auto cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return {.error = ERROR_BAD_PATHNAME};
  path.resize(cut);
  return {.path = std::filesystem::path(path)};
}

}  // namespace kuvo::platform
