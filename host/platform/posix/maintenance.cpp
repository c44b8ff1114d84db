#include "platform/maintenance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kuvo::platform {

namespace {

constexpr const char* kMaintenanceFolder = "/run/kuvo";
constexpr const char* kMarker = "maintenance";

bool rootsAlone(const struct stat& status) {
  return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

NamedLock::Probe unknown(int error) {
  return {.presence = NamedLock::Presence::kUnknown, .error = static_cast<ErrorCode>(error)};
}

constexpr NamedLock::Probe kAbsent{.presence = NamedLock::Presence::kAbsent};
constexpr NamedLock::Probe kPresent{.presence = NamedLock::Presence::kPresent};

}  // namespace

NamedLock::Probe probeMaintenance(std::string_view /*instanceName*/,
                                  const std::filesystem::path& folder) {
  const std::filesystem::path where = folder.empty() ? kMaintenanceFolder : folder;
  // O_PATH needs no right on the folder itself, so a folder closed to this user is opened and
  // then cannot be looked into, which counts as present.
  const int fd = ::open(where.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // No folder: no package script at work. A link or a file in its place is not theirs.
    if (error == ENOENT || error == ELOOP || error == ENOTDIR) return kAbsent;
    return unknown(error);
  }
  struct stat folderStatus {};
  if (::fstat(fd, &folderStatus) != 0) {
    const int error = errno;
    ::close(fd);
    return unknown(error);
  }
  if (!S_ISDIR(folderStatus.st_mode) || !rootsAlone(folderStatus)) {
    ::close(fd);
    return kAbsent;
  }
  struct stat marker {};
  const int result = ::fstatat(fd, kMarker, &marker, AT_SYMLINK_NOFOLLOW);
  const int error = result == 0 ? 0 : errno;
  ::close(fd);
  if (result != 0) return error == ENOENT ? kAbsent : unknown(error);
  return S_ISREG(marker.st_mode) && rootsAlone(marker) ? kPresent : kAbsent;
}

}  // namespace kuvo::platform
