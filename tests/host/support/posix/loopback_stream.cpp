/*
 * Connects and sends the whole request in the constructor, then reads in single steps of one poll
 * and at most one recv. A failed start leaves connected_ false, after which readSome answers
 * kClosed at once. The socket stays open until the destructor in either case.
 */
#include "support/loopback_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace kuvo::test {

LoopbackStream::LoopbackStream(int port, std::string_view request)
    : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (socket_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = static_cast<int>(socket_);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return;
  while (!request.empty()) {
    const ssize_t sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // A signal that came before anything was sent is no failure, so the same bytes are tried
    // again.
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    request.remove_prefix(static_cast<std::size_t>(sent));
  }
  // Set last, so true means the connection was made and the system took every byte of the request.
  connected_ = true;
}

LoopbackStream::~LoopbackStream() {
  if (socket_ >= 0) close(static_cast<int>(socket_));
}

LoopbackStream::Read LoopbackStream::readSome(std::string& received,
                                              std::chrono::milliseconds timeout) {
  if (!connected_) return Read::kClosed;
  pollfd wanted{.fd = static_cast<int>(socket_), .events = POLLIN, .revents = 0};
  // poll takes an int and waits without limit on a negative one, so -5 becomes 0 and an oversized
  // timeout becomes INT_MAX.
  const auto millis = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
  const int ready = poll(&wanted, 1, static_cast<int>(millis));
  // A signal can cut the wait short, so kTimeout may come early; the stream is still usable and
  // the caller can read again.
  if (ready == 0 || (ready < 0 && errno == EINTR)) return Read::kTimeout;
  if (ready < 0) return Read::kClosed;
  char buffer[16384];
  const ssize_t got = recv(static_cast<int>(socket_), buffer, sizeof(buffer), 0);
  if (got < 0 && errno == EINTR) return Read::kTimeout;
  if (got <= 0) return Read::kClosed;
  // One call appends at most 16384 bytes; the rest waits in the socket for the next call.
  received.append(buffer, static_cast<std::size_t>(got));
  return Read::kData;
}

}  // namespace kuvo::test
