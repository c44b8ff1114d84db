// fake-core: stands in for the proxy core (built as runtime/sing-box/sing-box[.exe]) in tests and
// the demo. Command line: `sing-box run -c <file>`; anything else prints a usage text and exits 1.
//
// It decodes the configuration as strictly as core 1.14 (unknown members, wrong kinds, unknown
// types and actions fail with the core's "decode config" text), refuses what creating the
// services would refuse (missing rule-set files, removed members), serves GET /version,
// /traffic and /connections at experimental.clash_api.external_controller behind the bearer
// secret, and runs until SIGINT or SIGTERM (CTRL_C or CTRL_BREAK on Windows), then exits 0.
//
// Knobs, read from the environment (the host passes its environment on):
//   KUVO_FAKE_CORE_VERSION=<text>        the `version` that /version reports
//                                        (whole value; default "sing-box 1.14.3")
//   KUVO_FAKE_CORE_READY_DELAY_MS=<n>    open the controller only n ms after the start
//   KUVO_FAKE_CORE_IGNORE_STOP=1         log and ignore stop requests: only a kill ends it
//   KUVO_FAKE_CORE_EXIT_AFTER_MS=<n>     exit by itself n ms after it is ready ...
//   KUVO_FAKE_CORE_EXIT_CODE=<0..255>    ... with this code (default 1)
//   KUVO_FAKE_CORE_PRINT=<text>          print this line once started (e.g. a TUN refusal)
//   KUVO_FAKE_CORE_FLOOD_BYTES=<n>       first write at least n bytes of filler log lines
//   KUVO_FAKE_CORE_STOP_FLOOD_BYTES=<n>  on a stop it honours, first write at least n bytes of
//                                        filler log lines, then close and exit 0
//   KUVO_FAKE_CORE_FATAL=<text>          print "FATAL[0000] <text>" and exit 1 instead of starting
//   KUVO_FAKE_CORE_COLOR=1               colour level names with ANSI codes as the core does
//                                        without --disable-color
//   KUVO_FAKE_CORE_TRAFFIC=<up>,<down>   bytes per second that /traffic reports
//                                        (default 2048,65536)
//   KUVO_FAKE_CORE_TOTALS=<upload>,<download>  totals at the start (default 0,0);
//                                        they grow by the rates once per interval
//   KUVO_FAKE_CORE_TRAFFIC_INTERVAL_MS=<n>  the gap between /traffic lines (default 1000)
//   KUVO_FAKE_CORE_TRAFFIC_FAULT=<fault> malformed, oversized or close (see the README)
//   KUVO_FAKE_CORE_TRAFFIC_LINES=<n>     with close: the lines before the end (default 3)
//   KUVO_FAKE_CORE_CONNECTIONS=<n>       the open connections /connections lists (default 0;
//                                        about 430 bytes each, so 2500 pass 1 MiB)
// A malformed knob makes it exit 2 naming the variable.

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "config_decoder.h"
#include "controller_server.h"
#include "json_lookup.h"
#include "knobs.h"
#include "log_writer.h"
#include "platform.h"
#include "service_checks.h"

namespace kuvo::fake_core {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitBadKnob = 2;
constexpr std::chrono::milliseconds kLongWait = std::chrono::hours(1);
constexpr std::string_view kListenFailure =
    "start service: finish-start clash server: external controller listen error: ";

using Clock = std::chrono::steady_clock;

void flood(const LogWriter& log, std::size_t bytes) {
  std::string block;
  std::size_t written = 0;
  for (std::size_t line = 1; written < bytes; ++line) {
    std::array<char, 128> text{};
    const int length = std::snprintf(text.data(), text.size(),
                                     "DEBUG[0000] fake core filler line %08zu "
                                     "..................................................\n",
                                     line);
    block.append(text.data(), static_cast<std::size_t>(length));
    written += static_cast<std::size_t>(length);
    if (block.size() >= 65536 || written >= bytes) {
      log.raw(block);
      block.clear();
    }
  }
}

std::string secondsText(Clock::time_point start) {
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.2fs", elapsed.count());
  return text.data();
}

struct ControllerAddress {
  std::string host;
  std::uint16_t port = 0;
};

std::optional<ControllerAddress> splitAddress(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string_view portText = std::string_view(address).substr(colon + 1);
  unsigned port = 0;
  const auto [end, status] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (status != std::errc() || end != portText.data() + portText.size() || port > 65535)
    return std::nullopt;
  ControllerAddress result{address.substr(0, colon), static_cast<std::uint16_t>(port)};
  if (result.host.empty()) result.host = "0.0.0.0";
  return result;
}

class FakeCore {
 public:
  FakeCore(const Knobs& knobs, std::string file)
      : knobs_(knobs), file_(std::move(file)), log_(knobs.colour) {}

  int run() {
    if (knobs_.floodBytes > 0) flood(log_, knobs_.floodBytes);
    std::optional<Json> config = load();
    if (!config) return kExitFailure;
    log_.configure(findMember(*config, "log") ? *findMember(*config, "log") : Json::object());
    const ServiceReport report = checkServices(*config);
    if (report.fatal) return fatal(*report.fatal);
    for (const std::string& warning : report.warnings)
      log_.log(LogLevel::kWarn, warning);
    if (knobs_.fatal) return fatal(*knobs_.fatal);
    announceInbounds(*config);
    if (knobs_.readyDelay.count() > 0 && stoppedWithin(knobs_.readyDelay)) return shutDown();
    return serve(*config);
  }

 private:
  int fatal(std::string_view message) const {
    log_.fatal(message);
    return kExitFailure;
  }

  std::optional<Json> load() const {
    std::string failure;
    const std::optional<std::string> text = readWholeFile(file_, failure);
    if (!text) {
      fatal("read config at " + file_ + ": open " + file_ + ": " + failure);
      return std::nullopt;
    }
    Json config;
    try {
      config = Json::parse(*text, nullptr, true, true);
    } catch (const Json::parse_error& error) {
      std::string message = error.what();
      if (const std::size_t end = message.find("] "); end != std::string::npos)
        message.erase(0, end + 2);
      fatal("decode config at " + file_ + ": " + message);
      return std::nullopt;
    }
    if (const std::optional<std::string> error = ConfigDecoder::decode(config)) {
      fatal("decode config at " + file_ + ": " + *error);
      return std::nullopt;
    }
    return config;
  }

  void announceInbounds(const Json& config) const {
    const Json* inbounds = findMember(config, "inbounds");
    if (inbounds == nullptr || !inbounds->is_array()) return;
    for (const Json& inbound : *inbounds) {
      const Json* type = findExactMember(inbound, "type");
      if (type == nullptr || *type != "tun") continue;
      log_.log(LogLevel::kInfo, "inbound/tun[" + std::string(stringMember(inbound, "tag")) +
                                    "]: started at " +
                                    std::string(stringMember(inbound, "interface_name")));
    }
  }

  int serve(const Json& config) {
    const Json* experimental = findMember(config, "experimental");
    const Json* clash = experimental ? findMember(*experimental, "clash_api") : nullptr;
    const std::string address(clash ? stringMember(*clash, "external_controller") : "");
    std::optional<Listener> listener;
    if (!address.empty()) {
      const std::optional<ControllerAddress> parts = splitAddress(address);
      if (!parts)
        return fatal(std::string(kListenFailure) + "listen tcp: address " + address +
                     ": invalid port");
      ListenStatus status = ListenStatus::kFailed;
      std::string error;
      std::optional<Listener> opened = Listener::open(parts->host, parts->port, status, error);
      if (!opened)
        return fatal(std::string(kListenFailure) + "listen tcp " + address + ": " + error);
      listener.emplace(std::move(*opened));
    }
    const std::shared_ptr<ControllerServer> server = ControllerServer::create(
        std::string(clash ? stringMember(*clash, "secret") : ""), knobs_.version, knobs_.traffic);
    log_.log(LogLevel::kInfo, "sing-box started (" + secondsText(start_) + ")");
    if (knobs_.print) {
      std::string line = *knobs_.print;
      if (line.empty() || line.back() != '\n') line.push_back('\n');
      log_.raw(line);
    }
    const std::optional<Clock::time_point> exitAt =
        knobs_.exitAfter ? std::optional(Clock::now() + *knobs_.exitAfter) : std::nullopt;
    for (;;) {
      std::chrono::milliseconds wait = kLongWait;
      if (exitAt) {
        wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*exitAt - Clock::now()),
                          std::chrono::milliseconds(0), kLongWait);
        if (wait.count() == 0) return exitByItself(*server);
      }
      Listener::Event event = Listener::Event::kTimeout;
      if (listener) {
        event = listener->waitForConnectionOrStop(wait);
      } else if (waitForStop(wait)) {
        event = Listener::Event::kStop;
      }
      if (event == Listener::Event::kConnection) {
        if (std::optional<Connection> connection = listener->accept())
          server->serveInBackground(std::move(*connection));
      }
      if (event == Listener::Event::kStop) {
        if (!knobs_.ignoreStop) return shutDown(server.get());
        logIgnoredStop();
      }
    }
  }

  // Whether a stop request that counts arrives within the delay.
  bool stoppedWithin(std::chrono::milliseconds delay) const {
    const auto until = Clock::now() + delay;
    while (Clock::now() < until) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (!waitForStop(left)) continue;
      if (!knobs_.ignoreStop) return true;
      logIgnoredStop();
    }
    return false;
  }

  void logIgnoredStop() const {
    log_.log(LogLevel::kWarn, "fake core: stop request ignored (KUVO_FAKE_CORE_IGNORE_STOP)");
  }

  int exitByItself(ControllerServer& server) const {
    log_.log(LogLevel::kError, "fake core: exiting by itself with code " +
                                   std::to_string(knobs_.exitCode) +
                                   " (KUVO_FAKE_CORE_EXIT_AFTER_MS)");
    server.stop();
    return knobs_.exitCode;
  }

  // `server` is null when the stop came before the controller opened.
  int shutDown(ControllerServer* server = nullptr) const {
    if (knobs_.stopFloodBytes > 0) flood(log_, knobs_.stopFloodBytes);
    const auto closing = Clock::now();
    log_.log(LogLevel::kInfo, "sing-box closing");
    if (server != nullptr) server->stop();
    log_.log(LogLevel::kInfo, "sing-box closed (" + secondsText(closing) + ")");
    return 0;
  }

  const Knobs& knobs_;
  std::string file_;
  LogWriter log_;
  Clock::time_point start_ = Clock::now();
};

}  // namespace
}  // namespace kuvo::fake_core

int main(int argc, char** argv) {
  using namespace kuvo::fake_core;
  installStopHandler();
  const std::vector<std::string> arguments = commandLineArguments(argc, argv);
  if (arguments.size() != 3 || arguments[0] != "run" || arguments[1] != "-c") {
    writeOutput(
        "Usage:\n  sing-box run -c <file>\n\n"
        "This is kuvo's fake core; it accepts only the command line above.\n");
    return kExitFailure;
  }
  std::string error;
  const std::optional<Knobs> knobs = Knobs::fromEnvironment(error);
  if (!knobs) {
    writeOutput("fake core: " + error + "\n");
    return kExitBadKnob;
  }
  return FakeCore(*knobs, arguments[2]).run();
}
