#include "platform/files.h"

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kuvo::platform {
namespace {

[[nodiscard]] ErrorCode lastError() {
  return static_cast<ErrorCode>(errno);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

  // close() can report a failed write-back, so its result counts.
  [[nodiscard]] bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

[[nodiscard]] bool writeAll(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

[[nodiscard]] FileResult failAndRemove(const std::filesystem::path& pending) {
  const ErrorCode error = lastError();
  ::unlink(pending.c_str());
  return {.ok = false, .error = error};
}

[[nodiscard]] bool syncDirectory(const std::filesystem::path& directory) {
  const FileDescriptor fd(
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0;
}

}  // namespace

FileResult writeFileReplacing(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  std::filesystem::path pending = path;
  pending += ".pending";

  FileDescriptor fd(::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                           S_IRUSR | S_IWUSR));
  if (!fd.valid()) return {.ok = false, .error = lastError()};
  // An interrupted earlier save may have left the pending file with a wider mode.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return failAndRemove(pending);
  if (!writeAll(fd.get(), bytes)) return failAndRemove(pending);
  if (::fsync(fd.get()) != 0) return failAndRemove(pending);
  if (!fd.close()) return failAndRemove(pending);
  if (::rename(pending.c_str(), path.c_str()) != 0) return failAndRemove(pending);
  // The rename is durable only once the directory entry is on disk. A failure there leaves the
  // new file in place, and a failed write must not leave behind what it was to hold (a core's
  // configuration holds its secret and credentials): it goes.
  if (!syncDirectory(path.parent_path())) {
    const ErrorCode error = lastError();
    ::unlink(path.c_str());
    return {.ok = false, .error = error};
  }
  return {.ok = true};
}

FileReadResult readFileLimited(const std::filesystem::path& path, std::size_t maxBytes) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {.ok = false, .error = lastError()};
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return {.ok = false, .error = lastError()};
  if (!S_ISREG(status.st_mode)) return {.ok = false, .error = EINVAL};
  if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > maxBytes) {
    return {.ok = false, .error = EFBIG};
  }

  FileReadResult result{.ok = true};
  result.bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t filled = 0;
  while (filled < result.bytes.size()) {
    const ssize_t got =
        ::read(fd.get(), result.bytes.data() + filled, result.bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {.ok = false, .error = lastError()};
    if (got == 0) return {.ok = false, .error = EIO};
    filled += static_cast<std::size_t>(got);
  }
  return result;
}

FileResult removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return {.ok = false, .error = lastError()};
  return {.ok = true};
}

bool isFileNotFound(ErrorCode error) {
  return error == ENOENT;
}

}  // namespace kuvo::platform
