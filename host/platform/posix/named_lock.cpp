#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/lock_folder.h"

namespace kuvo::platform {

namespace {

constexpr int kRestoreBacklog = 8;
constexpr mode_t kOwnerReadWrite = 0600;
// A holder on its way out removes the lock file under a start that opened it just before; the
// start then tries the new file. More rounds than this mean something keeps removing it.
constexpr int kLockFileAttempts = 8;

struct LockFileTry {
  int fd = -1;
  bool heldElsewhere = false;
  bool replaced = false;  // the locked file is no longer the one of that name: try again
  int error = 0;
};

LockFileTry lockFile(int folder, const std::string& name) {
  const int fd =
      ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kOwnerReadWrite);
  if (fd < 0) return {.error = errno};
  const auto fail = [fd](int error) {
    ::close(fd);
    return LockFileTry{.error = error};
  };
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return fail(errno);
  if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) return fail(EPERM);
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno != EWOULDBLOCK) return fail(errno);
    ::close(fd);
    return {.heldElsewhere = true};
  }
  struct stat named {};
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
    ::close(fd);
    return {.replaced = true};
  }
  return {.fd = fd};
}

int listenOn(const LockSocketAddress& address) {
  // Non-blocking, so that taking restore requests never stalls the UI thread.
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return -errno;
  if (::bind(socket, address.data(), address.length) != 0 ||
      ::listen(socket, kRestoreBacklog) != 0) {
    const int error = errno;
    ::close(socket);
    return -error;
  }
  return socket;
}

}  // namespace

NamedLock::Outcome NamedLock::acquire(std::string_view name) {
  release();
  error_ = 0;
  const auto fail = [this](int error) {
    error_ = static_cast<ErrorCode>(error);
    return Outcome::kFailed;
  };
  if (!isLockName(name)) return fail(EINVAL);
  const PrivateFolderResult opened = openLockFolder(folder_, true);
  if (opened.error != 0) return fail(opened.error);
  const PrivateFolder& folder = opened.folder;
  LockSocketAddress address;
  if (!makeLockSocketAddress(folder.path(), name, address)) return fail(ENAMETOOLONG);

  // The lock is the flock on the file, which the kernel drops with its holder's last
  // descriptor; the file itself can stay behind and means nothing.
  const std::string lockName = std::string(name) + ".lock";
  LockFileTry locked;
  for (int attempt = 0; attempt < kLockFileAttempts; ++attempt) {
    locked = lockFile(folder.fd(), lockName);
    if (!locked.replaced) break;
  }
  if (locked.heldElsewhere) return Outcome::kHeldElsewhere;
  if (locked.replaced) return fail(EAGAIN);
  if (locked.fd < 0) return fail(locked.error);

  // A holder that died left its socket file, and bind() needs the name free. Only the lock's
  // holder binds it, so nothing alive is removed here.
  const std::string socketName = std::string(name) + ".sock";
  if (::unlinkat(folder.fd(), socketName.c_str(), 0) != 0 && errno != ENOENT) {
    const int error = errno;
    ::close(locked.fd);
    return fail(error);
  }
  const int socket = listenOn(address);
  if (socket < 0) {
    ::close(locked.fd);
    return fail(-socket);
  }
  files_ = folder.path() / name;
  handle_ = socket;
  lockFile_ = locked.fd;
  return Outcome::kAcquired;
}

NamedLock::Probe NamedLock::probe(std::string_view name, const std::filesystem::path& folder) {
  if (!isLockName(name)) return {.presence = Presence::kUnknown, .error = EINVAL};
  const PrivateFolderResult opened = openLockFolder(folder, false);
  // The user's folder that was never made holds no lock.
  if (opened.error == ENOENT) return {.presence = Presence::kAbsent};
  if (opened.error != 0) {
    return {.presence = Presence::kUnknown, .error = static_cast<ErrorCode>(opened.error)};
  }
  LockSocketAddress address;
  if (!makeLockSocketAddress(opened.folder.path(), name, address)) {
    return {.presence = Presence::kUnknown, .error = ENAMETOOLONG};
  }
  // Every holder listens, so a connection tells presence without taking the lock: taking it,
  // even for a moment, would make a concurrent look or acquire see a holder that is not there.
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return {.presence = Presence::kUnknown, .error = static_cast<ErrorCode>(errno)};
  const int result = ::connect(socket, address.data(), address.length);
  const int error = result == 0 ? 0 : errno;
  ::close(socket);
  // A full backlog still has a listener behind it.
  if (result == 0 || error == EAGAIN) return {.presence = Presence::kPresent};
  // Refused: the socket file of a holder that died.
  if (error == ECONNREFUSED || error == ENOENT) return {.presence = Presence::kAbsent};
  return {.presence = Presence::kUnknown, .error = static_cast<ErrorCode>(error)};
}

void NamedLock::release() {
  if (handle_ == kNoHandle) return;
  // Removed while the lock is still ours, so never from under a later holder. A start that
  // opened the old lock file meanwhile finds, once it has locked it, that it is no longer the
  // file of that name, and tries the new one.
  const std::string stem = files_.native();
  ::unlink((stem + ".sock").c_str());
  ::unlink((stem + ".lock").c_str());
  ::close(static_cast<int>(handle_));
  ::close(static_cast<int>(lockFile_));
  handle_ = kNoHandle;
  lockFile_ = kNoHandle;
  files_.clear();
}

}  // namespace kuvo::platform
