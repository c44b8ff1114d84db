#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace kuvo::fake_core {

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

  // The knobs, or nullopt with the offending variable named in `error`.
  [[nodiscard]] static std::optional<Knobs> fromEnvironment(std::string& error);
};

}  // namespace kuvo::fake_core
