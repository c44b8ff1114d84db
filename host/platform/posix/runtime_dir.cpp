#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kuvo::platform {

namespace {

constexpr mode_t kOwnerOnly = 0700;
constexpr const char* kRuntimeDirName = "kuvo-zeph";

// Creates every missing component of an absolute path as 0700 (the XDG base directories'
// mode); existing components are left alone.
ErrorCode createDirectories(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& component : path) {
    partial /= component;
    if (mkdir(partial.c_str(), kOwnerOnly) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace

PathResult userDataFolder() {
  std::filesystem::path folder;
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    folder = data;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    folder = std::filesystem::path(home) / ".local" / "share";
  } else {
    return {.error = ENOENT};
  }
  if (const ErrorCode error = createDirectories(folder); error != 0) return {.error = error};
  return {.path = folder};
}

PathResult protectRuntimeDirectory(const std::filesystem::path& parent) {
  const auto directory = parent / kRuntimeDirName;
  if (mkdir(directory.c_str(), kOwnerOnly) != 0 && errno != EEXIST) return {.error = errno};
  // Checked through the opened directory itself so that a symbolic link or a directory swapped
  // in between cannot be the one that gets protected.
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {.error = errno};
  struct stat status {};
  ErrorCode error = 0;
  if (fstat(fd, &status) != 0) {
    error = errno;
  } else if (status.st_uid != geteuid()) {
    error = EPERM;
  } else if ((status.st_mode & 07777) != kOwnerOnly && fchmod(fd, kOwnerOnly) != 0) {
    error = errno;
  }
  close(fd);
  if (error != 0) return {.error = error};
  return {.path = directory};
}

}  // namespace kuvo::platform
