#include "platform/named_lock.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/abstract_socket.h"

namespace kuvo::platform {

namespace {

constexpr int kRestoreBacklog = 8;

struct Bound {
  int socket = -1;
  int error = 0;
};

Bound bindAbstract(std::string_view name) {
  AbstractSocketAddress address;
  if (!makeAbstractSocketAddress(name, address)) return {.error = ENAMETOOLONG};
  // Non-blocking, so that taking restore requests never stalls the UI thread.
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return {.error = errno};
  if (::bind(socket, address.data(), address.length) != 0) {
    const int error = errno;
    ::close(socket);
    return {.error = error};
  }
  return {.socket = socket};
}

}  // namespace

NamedLock::Outcome NamedLock::acquire(std::string_view name) {
  release();
  error_ = 0;
  const Bound bound = bindAbstract(name);
  if (bound.error == EADDRINUSE) return Outcome::kHeldElsewhere;
  if (bound.socket < 0) {
    error_ = static_cast<ErrorCode>(bound.error);
    return Outcome::kFailed;
  }
  if (::listen(bound.socket, kRestoreBacklog) != 0) {
    error_ = static_cast<ErrorCode>(errno);
    ::close(bound.socket);
    return Outcome::kFailed;
  }
  handle_ = bound.socket;
  return Outcome::kAcquired;
}

NamedLock::Probe NamedLock::probe(std::string_view name) {
  // Every holder listens, so a connection tells presence without taking the name: binding
  // it, even for a moment, would make a concurrent look see a holder that is not there.
  AbstractSocketAddress address;
  if (!makeAbstractSocketAddress(name, address)) {
    return {.presence = Presence::kUnknown, .error = ENAMETOOLONG};
  }
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return {.presence = Presence::kUnknown, .error = static_cast<ErrorCode>(errno)};
  const int result = ::connect(socket, address.data(), address.length);
  const int error = result == 0 ? 0 : errno;
  ::close(socket);
  // A full backlog still has a listener behind it.
  if (result == 0 || error == EAGAIN) return {.presence = Presence::kPresent};
  if (error == ECONNREFUSED) return {.presence = Presence::kAbsent};
  return {.presence = Presence::kUnknown, .error = static_cast<ErrorCode>(error)};
}

void NamedLock::release() {
  if (handle_ == kNoHandle) return;
  ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

}  // namespace kuvo::platform
