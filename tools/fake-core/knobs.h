#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kuvo::fake_core {

// How a /traffic stream goes wrong on purpose.
enum class TrafficFault {
  kNone,
  kMalformed,  // the second line is not JSON; the stream then carries on
  kOversized,  // after the first line, one chunk far longer than a line may be, without "\n"
  kClose,      // the stream ends cleanly after `lines` lines
};

// What the controller reports about traffic. `interval` stands for the core's second: it is the
// gap between /traffic lines and the step by which the totals grow.
struct TrafficKnobs {
  std::uint64_t up = 2048;
  std::uint64_t down = 65536;
  std::uint64_t uploadTotal = 0;
  std::uint64_t downloadTotal = 0;
  std::chrono::milliseconds interval{1000};
  TrafficFault fault = TrafficFault::kNone;
  std::uint64_t lines = 3;
  std::uint64_t connections = 0;  // listed by /connections, each as the core describes one
};

// The behaviour switches that tests and the demo set through the environment (see main.cpp).
struct Knobs {
  std::string version = "sing-box 1.14.3";
  std::chrono::milliseconds readyDelay{0};
  bool ignoreStop = false;
  std::optional<std::chrono::milliseconds> exitAfter;
  int exitCode = 1;
  std::optional<std::string> print;
  std::size_t floodBytes = 0;
  std::size_t stopFloodBytes = 0;
  std::optional<std::string> fatal;
  bool colour = false;
  TrafficKnobs traffic;

  // The knobs, or nullopt with the offending variable named in `error`.
  [[nodiscard]] static std::optional<Knobs> fromEnvironment(std::string& error);
};

}  // namespace kuvo::fake_core
