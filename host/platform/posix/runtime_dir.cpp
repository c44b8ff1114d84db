#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/posix/runtime_dir_native.h"

namespace kuvo::platform {

namespace {

constexpr mode_t kOwnerOnly = 0700;
constexpr mode_t kOwnerReadWrite = 0600;
constexpr const char* kRuntimeDirName = "kuvo-zeph";
constexpr std::string_view kPendingSuffix = ".pending";

[[nodiscard]] ErrorCode lastError() {
  return static_cast<ErrorCode>(errno);
}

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
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // close() can report a failed write-back, so its result counts.
  [[nodiscard]] bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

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

RuntimeFolder::RuntimeFolder(std::filesystem::path path, std::unique_ptr<Native> native)
    : path_(std::move(path)), native_(std::move(native)) {}

RuntimeFolder::~RuntimeFolder() = default;

RuntimeFolder::Opened RuntimeFolder::open(const std::filesystem::path& parent) {
  const auto directory = parent / kRuntimeDirName;
  if (mkdir(directory.c_str(), kOwnerOnly) != 0 && errno != EEXIST) return {.error = lastError()};
  // Checked and protected through the opened folder itself, which is then kept: a symbolic
  // link or a folder swapped in later is never the one that is protected or written.
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return {.error = lastError()};
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) return {.error = lastError()};
  if (status.st_uid != geteuid()) return {.error = EPERM};
  if ((status.st_mode & 07777) != kOwnerOnly && fchmod(fd.get(), kOwnerOnly) != 0) {
    return {.error = lastError()};
  }
  return {.folder =
              std::make_unique<RuntimeFolder>(directory, std::make_unique<Native>(fd.release()))};
}

FileResult RuntimeFolder::writeReplacing(std::string_view name, std::span<const std::byte> bytes) {
  const int folder = native_->fd;
  const std::string target(name);
  const std::string pending = target + std::string(kPendingSuffix);
  const auto failAndRemove = [&] {
    const ErrorCode error = lastError();
    ::unlinkat(folder, pending.c_str(), 0);
    return FileResult{.ok = false, .error = error};
  };

  // Whatever an interrupted save or anyone else left under the pending name goes (a link by
  // itself, never what it names), and the pending file is always a new one of ours.
  if (::unlinkat(folder, pending.c_str(), 0) != 0 && errno != ENOENT) {
    return {.ok = false, .error = lastError()};
  }
  FileDescriptor fd(::openat(folder, pending.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                             kOwnerReadWrite));
  if (!fd.valid()) return {.ok = false, .error = lastError()};
  // Exactly owner read and write, whatever the umask.
  if (::fchmod(fd.get(), kOwnerReadWrite) != 0) return failAndRemove();
  if (!writeAll(fd.get(), bytes)) return failAndRemove();
  if (::fsync(fd.get()) != 0) return failAndRemove();
  if (!fd.close()) return failAndRemove();
  if (::renameat(folder, pending.c_str(), folder, target.c_str()) != 0) return failAndRemove();
  // The rename is durable only once the folder's entry is on disk. A failure there leaves the
  // new file in place, and a failed write must not leave behind what it was to hold (a core's
  // configuration holds its secret and credentials): it goes.
  if (::fsync(folder) != 0) {
    const ErrorCode error = lastError();
    ::unlinkat(folder, target.c_str(), 0);
    return {.ok = false, .error = error};
  }
  return {.ok = true};
}

FileReadResult RuntimeFolder::read(std::string_view name, std::size_t maxBytes) {
  const std::string file(name);
  // Non-blocking: a FIFO put in the file's place must not hold the caller until someone writes.
  const FileDescriptor fd(
      ::openat(native_->fd, file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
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

FileResult RuntimeFolder::remove(std::string_view name) {
  const std::string file(name);
  if (::unlinkat(native_->fd, file.c_str(), 0) != 0) return {.ok = false, .error = lastError()};
  return {.ok = true};
}

}  // namespace kuvo::platform
