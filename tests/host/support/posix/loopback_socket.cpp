/*
 * Provides the port probe and the send-then-read-until-close exchange on POSIX sockets. Each call
 * owns one Socket, whose destructor closes the descriptor on every way out.
 */
#include "support/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kuvo::test {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address are stored in network byte order: port 80 becomes the bytes 00 50.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int unusedLoopbackPort() {
  const Socket probe;
  // Port 0 lets the kernel choose a free port, and getsockname then writes the chosen one into
  // address. A failure on the way gives 0.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof(address);
  if (probe.get() < 0 || bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  // The probe closes on return, so the port is free again but nothing reserves it for the caller.
  return ntohs(address.sin_port);
}

std::optional<std::string> exchangeWithLoopback(int port, std::string_view request,
                                                std::chrono::milliseconds timeout) {
  const Socket connection;
  const sockaddr_in address = loopback(port);
  if (connection.get() < 0 || connect(connection.get(), reinterpret_cast<const sockaddr*>(&address),
                                      sizeof(address)) != 0) {
    return std::nullopt;
  }
  while (!request.empty()) {
    // send may take just a part: if 60 of 100 bytes go, the loop sends the other 40. MSG_NOSIGNAL
    // turns a peer that has gone into an error instead of a SIGPIPE that would end the test
    // program.
    const ssize_t sent = send(connection.get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (sent <= 0) return std::nullopt;
    request.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::string received;
  // One deadline covers all the reading, however many pieces arrive; connecting and sending come
  // before it starts.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wanted{.fd = connection.get(), .events = POLLIN, .revents = 0};
    // Less than a millisecond left rounds down to 0 and counts as late. The check also keeps
    // negative values from poll, which would take them as no limit. Whatever was received so far
    // is dropped.
    if (left.count() <= 0 || poll(&wanted, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t got = recv(connection.get(), buffer, sizeof(buffer), 0);
    if (got < 0) return std::nullopt;
    // 0 bytes means the peer closed in order, which is what completes the reply.
    if (got == 0) return received;
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace kuvo::test
