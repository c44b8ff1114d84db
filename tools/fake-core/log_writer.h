#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "json_lookup.h"

namespace kuvo::fake_core {

enum class LogLevel { kTrace, kDebug, kInfo, kWarn, kError, kFatal, kPanic };

[[nodiscard]] std::optional<LogLevel> parseLogLevel(std::string_view name);

// Writes log lines in the core's two formats: "LEVEL[ssss] message" (seconds since start) and,
// once a configuration asks for timestamps, "-0700 2006-01-02 15:04:05 LEVEL message".
class LogWriter {
 public:
  explicit LogWriter(bool colour);

  // Applies the configuration's `log` object; its level was checked before.
  void configure(const Json& logOptions);

  void log(LogLevel level, std::string_view message) const;
  // Start-up failures go through the logger made before the configuration was read.
  void fatal(std::string_view message) const;
  void raw(std::string_view text) const;

 private:
  [[nodiscard]] std::string levelText(LogLevel level) const;
  [[nodiscard]] std::string linePrefix(LogLevel level, bool fullTimestamp) const;

  std::chrono::steady_clock::time_point start_;
  bool colour_;
  LogLevel threshold_ = LogLevel::kInfo;
  bool disabled_ = false;
  bool timestamp_ = false;
};

}  // namespace kuvo::fake_core
