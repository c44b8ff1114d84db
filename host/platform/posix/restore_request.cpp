#include "platform/restore_request.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/posix/lock_folder.h"

namespace kuvo::platform {
namespace {

constexpr char kAnswer = 'k';

// The credentials of a connected socket's peer are those of the process that listened.
bool listenerIsThisUser(int socket) {
  ucred listener{};
  socklen_t length = sizeof(listener);
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &listener, &length) == 0 &&
         length == sizeof(listener) && listener.uid == ::geteuid();
}

bool answered(int socket, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{.fd = socket, .events = POLLIN, .revents = 0};
    const int ready =
        ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char answer = 0;
    const ssize_t got = ::recv(socket, &answer, 1, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return got == 1 && answer == kAnswer;
  }
}

}  // namespace

bool requestRestore(std::string_view instanceName, std::chrono::milliseconds answerLimit,
                    const std::filesystem::path& lockFolder) {
  const PrivateFolderResult opened = openLockFolder(lockFolder, false);
  LockSocketAddress address;
  if (opened.error != 0 || !makeLockSocketAddress(opened.folder.path(), instanceName, address)) {
    return false;
  }
  // Non-blocking: with a full backlog the connect fails at once instead of hanging this start.
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return false;
  // The connection is the request; nothing is sent, so the instance's close after its answer
  // never meets unread data (or a send of ours after it, which would fail). An instance of
  // another user refuses the request without a word; asking it would look like success and
  // leave this start with no window and no notice. A request is only a success once answered:
  // a connection queued at an instance that is exiting is never taken.
  const bool restored = ::connect(socket, address.data(), address.length) == 0 &&
                        listenerIsThisUser(socket) && answered(socket, answerLimit);
  ::close(socket);
  return restored;
}

RestoreRequest acceptRestoreRequest(const NamedLock& instanceLock, bool answer) {
  if (!instanceLock.held()) return RestoreRequest::kNone;
  const int peer = ::accept4(static_cast<int>(instanceLock.nativeHandle()), nullptr, nullptr,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (peer < 0) return RestoreRequest::kNone;
  // Only our own user may bring the window up: the private folder keeps other accounts from
  // the socket, but not root.
  ucred peerCredentials{};
  socklen_t length = sizeof(peerCredentials);
  const bool sameUser =
      ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &peerCredentials, &length) == 0 &&
      length == sizeof(peerCredentials) && peerCredentials.uid == ::geteuid();
  // One byte into an empty socket never blocks; a requester that gave up just misses it.
  if (sameUser && answer) (void)::send(peer, &kAnswer, 1, MSG_NOSIGNAL);
  ::close(peer);
  return sameUser ? RestoreRequest::kRestore : RestoreRequest::kRefused;
}

}  // namespace kuvo::platform
