#include "support/loopback_http.h"

#include <winsock2.h>
// After winsock2.h.
#include <ws2tcpip.h>

namespace kuvo::test {

namespace {

bool startWinsock() {
  // The static's initialiser runs once per process, so later sockets reuse the first result, a
  // failure included.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

class Socket {
 public:
  Socket() : socket_(startWinsock() ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] SOCKET get() const { return socket_; }
  [[nodiscard]] bool valid() const { return socket_ != INVALID_SOCKET; }

 private:
  SOCKET socket_;
};

}  // namespace

// Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
// probe closes on return, leaving the port unbound for the caller; 0 means failure.
int unusedLoopbackPort() {
  const Socket probe;
  sockaddr_in address = loopback(0);
  int length = sizeof(address);
  if (!probe.valid() || bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

std::optional<std::string> exchangeWithLoopback(int port, std::string_view request,
                                                std::chrono::milliseconds timeout) {
  const Socket connection;
  const sockaddr_in address = loopback(port);
  if (!connection.valid() || connect(connection.get(), reinterpret_cast<const sockaddr*>(&address),
                                     sizeof(address)) != 0) {
    return std::nullopt;
  }
  // send may take only part of the request, so the rest is offered again.
  while (!request.empty()) {
    const int sent = send(connection.get(), request.data(), static_cast<int>(request.size()), 0);
    if (sent <= 0) return std::nullopt;
    request.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The time left is worked out anew each round, so the timeout bounds the whole reply: of 500
    // ms, a first piece after 300 ms leaves at most 200 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    WSAPOLLFD wanted{.fd = connection.get(), .events = POLLRDNORM, .revents = 0};
    if (left.count() <= 0 || WSAPoll(&wanted, 1, static_cast<INT>(left.count())) <= 0) {
      return std::nullopt;
    }
    char buffer[4096];
    const int got = recv(connection.get(), buffer, sizeof(buffer), 0);
    if (got < 0) return std::nullopt;
    // Only the peer's orderly close counts as success; a timeout or an error discards what had
    // arrived.
    if (got == 0) return received;
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace kuvo::test
