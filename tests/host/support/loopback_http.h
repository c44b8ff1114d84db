#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kuvo::test {

// A TCP port on 127.0.0.1 that nothing listened on when asked.
[[nodiscard]] int unusedLoopbackPort();

// Sends `request` to 127.0.0.1:port and returns everything received until the peer closed;
// nullopt when no connection could be made or the peer did not close in time.
[[nodiscard]] std::optional<std::string> exchangeWithLoopback(int port, std::string_view request,
                                                              std::chrono::milliseconds timeout);

struct HttpReply {
  int status = 0;
  std::string body;
};

// One GET of `target` on 127.0.0.1:port with "authorization: Bearer <secret>", on a connection of
// its own; nullopt when nothing answered.
[[nodiscard]] std::optional<HttpReply> getFromLoopback(int port, std::string_view target,
                                                       std::string_view secret);

// Repeats getFromLoopback until something answers or `timeout` has passed.
[[nodiscard]] std::optional<HttpReply> waitForLoopbackReply(int port, std::string_view target,
                                                            std::string_view secret,
                                                            std::chrono::milliseconds timeout);

}  // namespace kuvo::test
