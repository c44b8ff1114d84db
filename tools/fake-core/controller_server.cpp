#include "controller_server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "json_lookup.h"

namespace kuvo::fake_core {
namespace {

constexpr std::size_t kMaxRequestHeadBytes = 8192;
constexpr std::chrono::milliseconds kRequestTimeout{2000};
constexpr std::chrono::milliseconds kCloseTimeout{1000};
// How often a connection thread looks whether the server stops.
constexpr std::chrono::milliseconds kStopCheck{100};
// A connection thread notices the stop within kStopCheck, or gives up a stuck send within a
// second; this only bounds the wait should one still hang.
constexpr std::chrono::milliseconds kStopLimit{3000};
// Far beyond any sane line: a client that buffers until "\n" must give up.
constexpr std::size_t kOversizedLineBytes = 80 * 1024;
// What the core's runtime would report; the figure itself means nothing.
constexpr std::uint64_t kMemoryBytes = 25'165'824;

// The core writes nothing of the stream before its first line; the head goes out with it.
constexpr std::string_view kTrafficHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
    "Connection: close\r\n\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

std::string response(int status, std::string_view reason, std::string_view contentType,
                     std::string_view body) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!contentType.empty()) text += "Content-Type: " + std::string(contentType) + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  text += body;
  return text;
}

// One chunk of a chunked body; the size in lower-case hexadecimal, as Go writes it.
std::string chunk(std::string_view data) {
  std::array<char, 24> size{};
  std::snprintf(size.data(), size.size(), "%zx\r\n", data.size());
  return std::string(size.data()) + std::string(data) + "\r\n";
}

// One open connection as the core lists it, about 430 bytes of JSON; only the numbering differs
// from one to the next.
Json openConnection(std::uint64_t number) {
  const std::string digits = std::to_string(number % 1'000'000'000'000ULL);
  return Json{{"id", "5f0c3a9e-0b7d-4c1e-9a6f-" + std::string(12 - digits.size(), '0') + digits},
              {"metadata",
               {{"network", "tcp"},
                {"type", "tun/tun-in"},
                {"sourceIP", "172.19.0.1"},
                {"destinationIP", "203.0.113." + std::to_string(number % 250)},
                {"sourcePort", std::to_string(40'000 + number % 20'000)},
                {"destinationPort", "443"},
                {"host", "static-" + std::to_string(number) + ".cdn.example.net"},
                {"dnsMode", "normal"},
                {"processPath", "/usr/lib/firefox-esr/firefox-esr"}}},
              {"upload", 123'456},
              {"download", 7'890'123},
              {"start", "2025-05-01T12:00:00.123456789+08:00"},
              {"chains", Json::array({"proxy"})},
              {"rule", "final"},
              {"rulePayload", ""}};
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::shared_ptr<ControllerServer> ControllerServer::create(std::string secret, std::string version,
                                                           TrafficKnobs traffic) {
  return std::shared_ptr<ControllerServer>(
      new ControllerServer(std::move(secret), std::move(version), traffic));
}

ControllerServer::ControllerServer(std::string secret, std::string version, TrafficKnobs traffic)
    : secret_(std::move(secret)), version_(std::move(version)), traffic_(traffic) {}

void ControllerServer::serveInBackground(Connection connection) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ || active_ >= kMaxConnections) return;
    ++active_;
  }
  try {
    std::thread([self = shared_from_this(), connection = std::move(connection)]() mutable {
      self->serve(std::move(connection));
      self->release();
    }).detach();
  } catch (const std::system_error&) {
    release();
  }
}

void ControllerServer::release() {
  const std::lock_guard lock(mutex_);
  --active_;
  idle_.notify_all();
}

void ControllerServer::stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  (void)idle_.wait_for(lock, kStopLimit, [this] { return active_ == 0; });
}

void ControllerServer::serve(Connection connection) const {
  const std::string head = readHead(connection);
  if (head.empty()) return;
  const std::size_t end = head.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (connection.sendAll(response(431, "Request Header Fields Too Large",
                                    "text/plain; charset=utf-8",
                                    "431 Request Header Fields Too Large")))
      finish(connection);
    return;
  }
  const Answer reply = answer(std::string_view(head).substr(0, end));
  if (reply.trafficStream) {
    streamTraffic(connection);
    return;
  }
  if (connection.sendAll(reply.response)) finish(connection);
}

// Up to the end of the head, or more than a head may take; "" when the client gave up, took
// too long or the server stops.
std::string ControllerServer::readHead(Connection& connection) const {
  std::string head;
  const auto deadline = Clock::now() + kRequestTimeout;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() <= kMaxRequestHeadBytes) {
    if (stopping_) return {};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {};
    const std::optional<std::string> bytes = connection.receive(std::min(left, kStopCheck));
    if (!bytes) continue;
    if (bytes->empty()) return {};
    head += *bytes;
  }
  return head;
}

ControllerServer::Answer ControllerServer::answer(std::string_view requestHead) const {
  const std::size_t lineEnd = requestHead.find("\r\n");
  const std::string_view requestLine = requestHead.substr(0, lineEnd);
  const std::string_view headers =
      lineEnd == std::string_view::npos ? std::string_view() : requestHead.substr(lineEnd + 2);
  const std::size_t firstSpace = requestLine.find(' ');
  const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
  if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos ||
      !requestLine.substr(secondSpace + 1).starts_with("HTTP/1.")) {
    return {response(400, "Bad Request", "text/plain; charset=utf-8", "400 Bad Request")};
  }
  const std::string_view method = requestLine.substr(0, firstSpace);
  std::string_view path = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  path = path.substr(0, path.find('?'));

  if (!authorized(headers)) {
    return {response(401, "Unauthorized", "application/json",
                     Json{{"message", "Unauthorized"}}.dump() + "\n")};
  }
  if (path != "/version" && path != "/traffic" && path != "/connections") {
    return {response(404, "Not Found", "text/plain; charset=utf-8", "404 page not found\n")};
  }
  if (method != "GET") return {response(405, "Method Not Allowed", "", "")};
  if (path == "/traffic") return {{}, true};
  if (path == "/connections") return {response(200, "OK", "application/json", connectionsBody())};
  const Json body{{"meta", true}, {"premium", true}, {"version", version_}};
  return {response(200, "OK", "application/json", body.dump() + "\n")};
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

// One line per interval, each its own chunk, until the client closes or the server stops; a
// stop cuts the stream off without the last chunk, as the core's closing does.
void ControllerServer::streamTraffic(Connection& connection) const {
  std::string pending(kTrafficHead);
  auto next = Clock::now();
  for (std::uint64_t number = 1;; ++number) {
    if (traffic_.fault == TrafficFault::kClose && number > traffic_.lines) {
      if (connection.sendAll(pending + std::string(kLastChunk))) finish(connection);
      return;
    }
    next += traffic_.interval;
    if (!idleUntil(connection, next)) return;
    pending += chunk(trafficLine(number));
    if (!connection.sendAll(pending)) return;
    pending.clear();
    if (traffic_.fault == TrafficFault::kOversized && number == 2) {
      // Nothing follows the overlong line: only the client can end this.
      while (idleUntil(connection, Clock::now() + kStopCheck)) {
      }
      return;
    }
  }
}

std::string ControllerServer::trafficLine(std::uint64_t number) const {
  const std::string up = std::to_string(traffic_.up);
  const std::string down = std::to_string(traffic_.down);
  if (number == 2 && traffic_.fault == TrafficFault::kMalformed)
    return "{\"up\":" + up + ",\"down\":\n";
  if (number == 2 && traffic_.fault == TrafficFault::kOversized) {
    std::string line = "{\"up\":" + up + ",\"down\":" + down + ",\"padding\":\"";
    line.resize(kOversizedLineBytes, 'x');
    return line;
  }
  return "{\"up\":" + up + ",\"down\":" + down + "}\n";
}

// The totals grow by the rates once per interval from the start values, whether or not a
// stream is open.
std::string ControllerServer::connectionsBody() const {
  const auto ticks = static_cast<std::uint64_t>((Clock::now() - started_) / traffic_.interval);
  Json connections = Json::array();
  for (std::uint64_t number = 0; number < traffic_.connections; ++number)
    connections.push_back(openConnection(number));
  const Json body{{"downloadTotal", traffic_.downloadTotal + ticks * traffic_.down},
                  {"uploadTotal", traffic_.uploadTotal + ticks * traffic_.up},
                  {"connections", std::move(connections)},
                  {"memory", kMemoryBytes}};
  return body.dump() + "\n";
}

// Waiting for the client's close leaves the TIME_WAIT on its side, not on our port.
void ControllerServer::finish(Connection& connection) const {
  connection.shutdownSending();
  (void)idleUntil(connection, Clock::now() + kCloseTimeout);
}

bool ControllerServer::idleUntil(Connection& connection, Clock::time_point deadline) const {
  for (;;) {
    if (stopping_) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return true;
    const std::optional<std::string> bytes = connection.receive(std::min(left, kStopCheck));
    if (bytes && bytes->empty()) return false;
  }
}

}  // namespace kuvo::fake_core
