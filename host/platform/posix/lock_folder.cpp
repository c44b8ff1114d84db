#include "platform/posix/lock_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kuvo::platform {

namespace {

constexpr mode_t kOwnerOnly = 0700;
constexpr mode_t kGroupOrOther = 0077;
constexpr std::string_view kSocketSuffix = ".sock";

}  // namespace

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateFolderResult openPrivateFolder(const std::filesystem::path& path) {
  // Judged through the opened folder itself: whatever takes the path's place later is not it.
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {.error = errno};
  PrivateFolder folder(fd, path);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {.error = errno};
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & kGroupOrOther) != 0) {
    return {.error = EPERM};
  }
  return {.folder = std::move(folder)};
}

PrivateFolderResult openUserLockFolder(const char* runtimeDir,
                                       const std::filesystem::path& fallbackParent, bool create) {
  // An unusable runtime folder (relative, someone else's, open to others, a link) is passed
  // over rather than fixed: it may not be this user's to change.
  if (runtimeDir != nullptr && runtimeDir[0] == '/') {
    PrivateFolderResult runtime = openPrivateFolder(runtimeDir);
    if (runtime.error == 0) return runtime;
  }
  const std::filesystem::path fallback = fallbackParent / ("kuvo-" + std::to_string(::geteuid()));
  // Another account may have made it first; then it fails the check below and is refused.
  if (create && ::mkdir(fallback.c_str(), kOwnerOnly) != 0 && errno != EEXIST) {
    return {.error = errno};
  }
  return openPrivateFolder(fallback);
}

PrivateFolderResult openUserLockFolder(bool create) {
  return openUserLockFolder(std::getenv("XDG_RUNTIME_DIR"), "/tmp", create);
}

PrivateFolderResult openLockFolder(const std::filesystem::path& folder, bool create) {
  return folder.empty() ? openUserLockFolder(create) : openPrivateFolder(folder);
}

bool isLockName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool makeLockSocketAddress(const std::filesystem::path& folder, std::string_view name,
                           LockSocketAddress& result) {
  result = {};
  result.address.sun_family = AF_UNIX;
  if (!isLockName(name)) return false;
  const std::string path = (folder / name).native() + std::string(kSocketSuffix);
  // The terminating NUL must fit too.
  if (path.size() + 1 > sizeof(result.address.sun_path)) return false;
  std::memcpy(result.address.sun_path, path.c_str(), path.size() + 1);
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace kuvo::platform
