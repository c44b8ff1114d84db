#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <string_view>
#include <utility>

namespace kuvo::platform {

// A folder held open (O_PATH) once it was found to be this user's alone.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PrivateFolder();
  PrivateFolder(PrivateFolder&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

struct PrivateFolderResult {
  PrivateFolder folder;  // valid only when error is 0
  int error = 0;
};

// Opens `path` without following a link in its last part and accepts it only as a directory
// that the effective uid owns with no group or other permission bits; EPERM otherwise.
[[nodiscard]] PrivateFolderResult openPrivateFolder(const std::filesystem::path& path);

// The folder of this user's locks: `runtimeDir` ($XDG_RUNTIME_DIR) when it is an absolute path
// that openPrivateFolder accepts; otherwise <fallbackParent>/kuvo-<euid>, made 0700 first when
// `create`. A fallback that exists but is not this user's alone is refused, never used.
[[nodiscard]] PrivateFolderResult openUserLockFolder(const char* runtimeDir,
                                                     const std::filesystem::path& fallbackParent,
                                                     bool create);
// The same for this process: $XDG_RUNTIME_DIR, else /tmp/kuvo-<euid>.
[[nodiscard]] PrivateFolderResult openUserLockFolder(bool create);

// `folder` when one is given (tests), else the user's own folder.
[[nodiscard]] PrivateFolderResult openLockFolder(const std::filesystem::path& folder, bool create);

// The lock's restore socket "<folder>/<name>.sock".
struct LockSocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;

  [[nodiscard]] const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// False when the name is not a plain file name or the path is too long for an address.
[[nodiscard]] bool makeLockSocketAddress(const std::filesystem::path& folder, std::string_view name,
                                         LockSocketAddress& result);

// Whether `name` can name a lock's files: not empty, no '/', no NUL, not "." or "..".
[[nodiscard]] bool isLockName(std::string_view name);

}  // namespace kuvo::platform
