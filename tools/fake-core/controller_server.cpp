#include "controller_server.h"

#include <chrono>

#include "json_lookup.h"

namespace kuvo::fake_core {
namespace {

constexpr std::size_t kMaxRequestHeadBytes = 8192;
constexpr std::chrono::milliseconds kRequestTimeout{2000};
constexpr std::chrono::milliseconds kCloseTimeout{1000};

std::string response(int status, std::string_view reason, std::string_view contentType,
                     std::string_view body) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!contentType.empty()) text += "Content-Type: " + std::string(contentType) + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  text += body;
  return text;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

ControllerServer::ControllerServer(std::string secret, std::string version)
    : secret_(std::move(secret)), version_(std::move(version)) {}

void ControllerServer::serve(Connection connection) const {
  std::string head;
  const auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() <= kMaxRequestHeadBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    const std::optional<std::string> bytes = connection.receive(left);
    if (!bytes || bytes->empty()) return;
    head += *bytes;
  }
  const std::size_t end = head.find("\r\n\r\n");
  const std::string reply =
      end == std::string::npos
          ? response(431, "Request Header Fields Too Large", "text/plain; charset=utf-8",
                     "431 Request Header Fields Too Large")
          : respond(std::string_view(head).substr(0, end));
  if (!connection.sendAll(reply)) return;
  connection.shutdownSending();
  // Wait for the client to close first; its side then keeps the TIME_WAIT, not our port.
  const auto closeDeadline = std::chrono::steady_clock::now() + kCloseTimeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        closeDeadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    const std::optional<std::string> bytes = connection.receive(left);
    if (!bytes || bytes->empty()) return;
  }
}

std::string ControllerServer::respond(std::string_view requestHead) const {
  const std::size_t lineEnd = requestHead.find("\r\n");
  const std::string_view requestLine = requestHead.substr(0, lineEnd);
  const std::string_view headers =
      lineEnd == std::string_view::npos ? std::string_view() : requestHead.substr(lineEnd + 2);
  const std::size_t firstSpace = requestLine.find(' ');
  const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
  if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos ||
      !requestLine.substr(secondSpace + 1).starts_with("HTTP/1.")) {
    return response(400, "Bad Request", "text/plain; charset=utf-8", "400 Bad Request");
  }
  const std::string_view method = requestLine.substr(0, firstSpace);
  std::string_view path = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  path = path.substr(0, path.find('?'));

  if (!authorized(headers)) {
    return response(401, "Unauthorized", "application/json",
                    Json{{"message", "Unauthorized"}}.dump() + "\n");
  }
  if (path != "/version") {
    return response(404, "Not Found", "text/plain; charset=utf-8", "404 page not found\n");
  }
  if (method != "GET") return response(405, "Method Not Allowed", "", "");
  const Json body{{"meta", true}, {"premium", true}, {"version", version_}};
  return response(200, "OK", "application/json", body.dump() + "\n");
}

// "Bearer <secret>", compared exactly; an empty secret lets everybody in.
bool ControllerServer::authorized(std::string_view headers) const {
  if (secret_.empty()) return true;
  while (!headers.empty()) {
    const std::size_t end = headers.find("\r\n");
    const std::string_view line = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!equalsIgnoringCase(line.substr(0, colon), "authorization")) continue;
    const std::string_view value = trimmed(line.substr(colon + 1));
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos) return false;
    return value.substr(0, space) == "Bearer" && value.substr(space + 1) == secret_;
  }
  return false;
}

}  // namespace kuvo::fake_core
