#include "platform/restore_request.h"

#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/abstract_socket.h"

namespace kuvo::platform {
namespace {

// The credentials of a connected socket's peer are those of the process that listened.
bool listenerIsThisUser(int socket) {
  ucred listener{};
  socklen_t length = sizeof(listener);
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &listener, &length) == 0 &&
         length == sizeof(listener) && listener.uid == ::geteuid();
}

}  // namespace

bool requestRestore(std::string_view instanceName) {
  AbstractSocketAddress address;
  if (!makeAbstractSocketAddress(instanceName, address)) return false;
  // Non-blocking: with a full backlog the connect fails at once instead of hanging this start.
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return false;
  constexpr char kRequest = 'r';
  // An instance of another user refuses the request without a word; asking it would look
  // like success and leave this start with no window and no notice.
  const bool sent = ::connect(socket, address.data(), address.length) == 0 &&
                    listenerIsThisUser(socket) && ::send(socket, &kRequest, 1, MSG_NOSIGNAL) == 1;
  ::close(socket);
  return sent;
}

RestoreRequest acceptRestoreRequest(const NamedLock& instanceLock) {
  if (!instanceLock.held()) return RestoreRequest::kNone;
  const int peer = ::accept4(static_cast<int>(instanceLock.nativeHandle()), nullptr, nullptr,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (peer < 0) return RestoreRequest::kNone;
  // The abstract namespace is open to every user; only our own user may bring the window up.
  ucred peerCredentials{};
  socklen_t length = sizeof(peerCredentials);
  const bool sameUser =
      ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &peerCredentials, &length) == 0 &&
      length == sizeof(peerCredentials) && peerCredentials.uid == ::geteuid();
  ::close(peer);
  return sameUser ? RestoreRequest::kRestore : RestoreRequest::kRefused;
}

}  // namespace kuvo::platform
