/*
 * Writes a GET request by hand, sends it through exchangeWithLoopback and cuts the raw reply into
 * status and body. The waiting variant repeats that whole exchange on a fresh connection, so a
 * test can start a server and ask at once.
 */
#include "support/loopback_http.h"

#include <charconv>
#include <thread>

namespace kuvo::test {

namespace {
constexpr std::chrono::milliseconds kExchangeLimit{2'000};
constexpr std::chrono::milliseconds kRetryInterval{20};
}  // namespace

std::optional<HttpReply> getFromLoopback(int port, std::string_view target,
                                         std::string_view secret) {
  std::string request = "GET ";
  request.append(target);
  // "Connection: close" is needed because the exchange returns only once the peer has closed; a
  // kept-open connection would run into kExchangeLimit.
  request += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nauthorization: Bearer ";
  request.append(secret);
  request += "\r\nConnection: close\r\n\r\n";
  const auto received = exchangeWithLoopback(port, request, kExchangeLimit);
  if (!received) return std::nullopt;

  // "HTTP/1.1 200 OK\r\n...\r\n\r\nbody"
  const std::string_view reply = *received;
  // The status follows the first space: in "HTTP/1.1 200 OK" that is index 8, so parsing starts at
  // 9 and stops at the next space with 200.
  const auto space = reply.find(' ');
  const auto headersEnd = reply.find("\r\n\r\n");
  if (space == std::string_view::npos || headersEnd == std::string_view::npos) return std::nullopt;
  HttpReply parsed;
  const auto* digits = reply.data() + space + 1;
  if (std::from_chars(digits, reply.data() + reply.size(), parsed.status).ec != std::errc()) {
    return std::nullopt;
  }
  // The 4 skips the blank line's "\r\n\r\n" itself; a reply without a body gives an empty string.
  parsed.body = std::string(reply.substr(headersEnd + 4));
  return parsed;
}

std::optional<HttpReply> waitForLoopbackReply(int port, std::string_view target,
                                              std::string_view secret,
                                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto reply = getFromLoopback(port, target, secret)) return reply;
    // Checked only after an attempt, so a zero timeout still asks once, and the last attempt may
    // end after the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kRetryInterval);
  }
}

}  // namespace kuvo::test
