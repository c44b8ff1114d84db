#include "support/loopback_stream.h"

#include <winsock2.h>
// After winsock2.h.
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

namespace kuvo::test {

namespace {

SOCKET openSocket() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
}

}  // namespace

LoopbackStream::LoopbackStream(int port, std::string_view request)
    : socket_(static_cast<std::intptr_t>(openSocket())) {
  const auto socket = static_cast<SOCKET>(socket_);
  if (socket == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return;
  while (!request.empty()) {
    const int sent = send(socket, request.data(), static_cast<int>(request.size()), 0);
    if (sent <= 0) return;
    request.remove_prefix(static_cast<std::size_t>(sent));
  }
  // Set only after the last byte is sent; each earlier return leaves it false, and readSome then
  // never touches the socket.
  connected_ = true;
}

LoopbackStream::~LoopbackStream() {
  // The socket may be open although connecting or sending failed, so the handle is checked here
  // and not connected_.
  if (static_cast<SOCKET>(socket_) != INVALID_SOCKET) closesocket(static_cast<SOCKET>(socket_));
}

LoopbackStream::Read LoopbackStream::readSome(std::string& received,
                                              std::chrono::milliseconds timeout) {
  if (!connected_) return Read::kClosed;
  const auto socket = static_cast<SOCKET>(socket_);
  WSAPOLLFD wanted{.fd = socket, .events = POLLRDNORM, .revents = 0};
  // WSAPoll takes a negative timeout as "wait for ever", so -5 becomes 0, a check that returns at
  // once; the upper bound keeps the cast to INT from overflowing.
  const auto millis = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
  const int ready = WSAPoll(&wanted, 1, static_cast<INT>(millis));
  if (ready == 0) return Read::kTimeout;
  if (ready < 0) return Read::kClosed;
  char buffer[16384];
  const int got = recv(socket, buffer, sizeof(buffer), 0);
  // An orderly close (0) and an error (negative) look the same to the caller, and received is left
  // as it was.
  if (got <= 0) return Read::kClosed;
  received.append(buffer, static_cast<std::size_t>(got));
  return Read::kData;
}

}  // namespace kuvo::test
