/*
 * Finds the running program's folder through the kernel's /proc/self/exe link, so neither argv[0]
 * nor the working directory affects the result.
 */
#include "platform/executable.h"

#include <cerrno>
#include <system_error>

namespace kuvo::platform {

PathResult executableDirectory() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {.error = static_cast<ErrorCode>(error.value())};
  if (!executable.has_parent_path()) return {.error = ENOENT};
  return {.path = executable.parent_path()};
}

}  // namespace kuvo::platform
