// kuvo_helper_probe: talks to a running kuvo-helper through the client's own connection code,
// as the package's install test needs (the release client cannot reach a local service to get
// that far by itself). Prints one fact a line.
//   kuvo_helper_probe --socket PATH [--root DIR] handshake|cycle|hold|intrude
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "channel/channel_names.h"
#include "core/singbox_config.h"
#include "helper/helper_client.h"
#include "helper/helper_protocol.h"

namespace {

using kuvo::channel::ChannelMap;
using kuvo::channel::ChannelValue;
using kuvo::channel::MethodCall;
using kuvo::channel::MethodReply;
namespace method = kuvo::channel::method;
namespace argument = kuvo::channel::argument;

// The wait loops pause 100 ms between looks, so the ten second limit allows about 100 of them at
// most and the four second limit about 40.
constexpr std::chrono::seconds kReadyLimit{10};
constexpr std::chrono::seconds kStopLimit{4};
constexpr std::chrono::milliseconds kPollInterval{100};

// Binding to port 0 makes the kernel choose a free port, and getsockname reads that choice back,
// since bind does not write it into the address. Closing the socket gives the port up again so
// that the core can listen on it. The result is 0 if either call fails.
int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

std::string randomSecret() {
  std::random_device device;
  std::string secret;
  // Each character carries 4 bits, so 32 of them make 128 bits. The device's range is a multiple
  // of 16, so the remainder favours no digit.
  for (int i = 0; i < 32; ++i)
    secret.push_back("0123456789abcdef"[device() % 16]);
  return secret;
}

// Whether the core's controller answers /version with 200 for this secret.
bool controllerAnswers(int port, const std::string& secret) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request =
        "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + secret +
        "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a SIGPIPE,
    // which would end the probe.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char head[32] = {};
      // MSG_WAITALL keeps reading until 31 bytes are in or the peer closes, so a status line that
      // arrives in pieces still counts. "HTTP/1.1 200" is 12 characters, and a reply of that
      // length or less is turned down.
      const ssize_t got = recv(fd, head, sizeof(head) - 1, MSG_WAITALL);
      ok = got > 12 &&
           std::string_view(head, static_cast<std::size_t>(got)).starts_with("HTTP/1.1 200");
    }
  }
  close(fd);
  return ok;
}

std::string outcome(const MethodReply& reply) {
  return reply.isSuccess() ? "ok" : reply.code();
}

// A failed reply, a value that is not a map and a missing entry all read as not running. For that
// reason waitUntil(false) also ends on a state call that failed.
bool running(const MethodReply& reply) {
  const ChannelMap* state = reply.isSuccess() ? reply.value().asMap() : nullptr;
  const ChannelValue* value = state ? state->find("running") : nullptr;
  return value != nullptr && value->asBool() == true;
}

// Holds one helper connection, which all the calls share, together with the port and secret of the
// latest start. start() fills in those two and waitForController() reads them, so start() has to
// come first.
struct Probe {
  kuvo::helper::HelperConnection connection;
  std::string root;
  int port = 0;
  std::string secret;

  MethodReply call(std::string_view name, ChannelMap arguments = {}) {
    return connection.handle({.method = std::string(name), .argument = std::move(arguments)});
  }

  // A start with a line nobody could object to, built as the client builds it.
  MethodReply start() {
    port = freeLoopbackPort();
    secret = randomSecret();
    const kuvo::ProxyNode node(
        "probe", "socks",
        kuvo::Json::object(
            {{"type", "socks"}, {"tag", "probe"}, {"server", "127.0.0.1"}, {"server_port", 1080}}));
    // The port and secret built in here are the ones controllerAnswers() uses later. The port also
    // travels as an argument of its own next to the configuration and has to be the same number.
    const kuvo::Json config =
        kuvo::SingboxConfig::build(port, secret, node, kuvo::SingboxConfig::rulesDirectory(root));
    ChannelMap arguments;
    arguments.set(std::string(argument::kConfig), config.dump());
    arguments.set(std::string(argument::kControllerPort), ChannelValue::int64(port));
    return call(method::kStartCore, std::move(arguments));
  }

  // Asks for the state until it matches or the limit has passed. The steady clock keeps the limit
  // true when the system time is changed meanwhile.
  bool waitUntil(bool wanted, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (running(call(method::kCoreState)) == wanted) return true;
      std::this_thread::sleep_for(kPollInterval);
    }
    return false;
  }

  bool waitForController() {
    const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (controllerAnswers(port, secret)) return true;
      // A core that is no longer running will not answer any more, so this ends the wait at once
      // instead of using up the ten seconds.
      if (!running(call(method::kCoreState))) return false;
      std::this_thread::sleep_for(kPollInterval);
    }
    return false;
  }
};

int usage() {
  std::cerr << "usage: kuvo_helper_probe --socket PATH [--root DIR] handshake|cycle|hold|intrude\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket(kuvo::helper::kDefaultSocketPath);
  std::string root(kuvo::helper::kDefaultRoot);
  std::string mode;
  // An option with its value missing, an unknown option and a second bare word all fall through to
  // the usage text, which exits with 2. A failed handshake, start or stop exits with 1.
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--socket" && i + 1 < argc) {
      socket = argv[++i];
    } else if (option == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (mode.empty() && !option.starts_with("--")) {
      mode = option;
    } else {
      return usage();
    }
  }
  Probe probe{.connection = kuvo::helper::HelperConnection({.socketPath = socket}), .root = root};

  if (!probe.connection.ready()) {
    std::cout << "handshake=failed error=" << probe.connection.lastError() << std::endl;
    return 1;
  }
  std::cout << "handshake=ok" << std::endl;
  if (mode == "handshake") return 0;

  if (mode == "intrude") {
    // The operands of << are evaluated from left to right, so the helper sees state, stop, kill
    // and start in this order. With start last, stop and kill meet whatever core was there before,
    // not one of this probe's own. The exit code is 0 whatever the helper replies; the caller
    // judges by the printed lines.
    std::cout << "running=" << (running(probe.call(method::kCoreState)) ? "yes" : "no") << "\n"
              << "stop=" << outcome(probe.call(method::kStopCore)) << "\n"
              << "kill=" << outcome(probe.call(method::kKillCore)) << "\n"
              << "start=" << outcome(probe.start()) << std::endl;
    return 0;
  }
  if (mode != "cycle" && mode != "hold") return usage();

  const MethodReply started = probe.start();
  if (!started.isSuccess() || !probe.waitForController()) {
    // The reply tells the two failures apart: "reply=ok" means the helper accepted the start but
    // the controller did not answer in time or the core ended.
    std::cout << "started=no reply=" << outcome(started) << std::endl;
    return 1;
  }
  // std::endl flushes here, so a caller reading through a pipe sees the line although hold mode
  // never gets to exit.
  std::cout << "started=yes" << std::endl;
  if (mode == "hold") {
    for (;;)
      std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::cout << "running=" << (running(probe.call(method::kCoreState)) ? "yes" : "no") << std::endl;
  const MethodReply stopped = probe.call(method::kStopCore);
  // A successful reply to stop is not enough: the state must also turn to not running within four
  // seconds. A refused stop skips that wait.
  const bool ended = stopped.isSuccess() && probe.waitUntil(false, kStopLimit);
  std::cout << "stopped=" << (ended ? "yes" : "no") << std::endl;
  return ended ? 0 : 1;
}
