/*
 * Formats log lines the way the core prints them and passes them to writeOutput. configure() takes
 * the settings from the configuration's log options; log() then filters by them, while fatal() and
 * raw() write regardless. linePrefix() puts time and level in front of a message, and levelText()
 * adds the colour.
 */
#include "log_writer.h"

#include <array>
#include <cstdio>

#include "platform.h"

namespace kuvo::fake_core {

// Names match in lower case only; "warn" and "warning" give the same level.
std::optional<LogLevel> parseLogLevel(std::string_view name) {
  struct Name {
    std::string_view text;
    LogLevel level;
  };
  static constexpr std::array<Name, 8> kNames{{{"trace", LogLevel::kTrace},
                                               {"debug", LogLevel::kDebug},
                                               {"info", LogLevel::kInfo},
                                               {"warn", LogLevel::kWarn},
                                               {"warning", LogLevel::kWarn},
                                               {"error", LogLevel::kError},
                                               {"fatal", LogLevel::kFatal},
                                               {"panic", LogLevel::kPanic}}};
  for (const Name& entry : kNames) {
    if (entry.text == name) return entry.level;
  }
  return std::nullopt;
}

LogWriter::LogWriter(bool colour) : start_(std::chrono::steady_clock::now()), colour_(colour) {}

void LogWriter::configure(const Json& logOptions) {
  // A missing member or one of another type leaves the current setting as it is.
  if (const Json* disabled = findMember(logOptions, "disabled"); disabled && disabled->is_boolean())
    disabled_ = disabled->get<bool>();
  if (const Json* timestamp = findMember(logOptions, "timestamp");
      timestamp && timestamp->is_boolean())
    timestamp_ = timestamp->get<bool>();
  const std::string_view level = stringMember(logOptions, "level");
  // An absent or empty level keeps the threshold, but an unknown name resets it to info.
  if (!level.empty()) threshold_ = parseLogLevel(level).value_or(LogLevel::kInfo);
}

void LogWriter::log(LogLevel level, std::string_view message) const {
  // The comparison relies on LogLevel's values rising with severity.
  if (disabled_ || level < threshold_) return;
  std::string line = linePrefix(level, timestamp_);
  line.append(message);
  line.push_back('\n');
  writeOutput(line);
}

void LogWriter::fatal(std::string_view message) const {
  // Takes the short prefix whatever timestamp_ says, and skips the checks in log(), so the message
  // appears even when logging is disabled.
  std::string line = linePrefix(LogLevel::kFatal, false);
  line.append(message);
  line.push_back('\n');
  writeOutput(line);
}

void LogWriter::raw(std::string_view text) const {
  writeOutput(text);
}

std::string LogWriter::levelText(LogLevel level) const {
  struct Look {
    const char* name;
    const char* colour;
  };
  auto look = [level]() -> Look {
    switch (level) {
      case LogLevel::kTrace:
        return {"TRACE", "\x1b[37m"};
      case LogLevel::kDebug:
        return {"DEBUG", "\x1b[37m"};
      case LogLevel::kInfo:
        return {"INFO", "\x1b[36m"};
      case LogLevel::kWarn:
        return {"WARN", "\x1b[33m"};
      case LogLevel::kError:
        return {"ERROR", "\x1b[31m"};
      case LogLevel::kFatal:
        return {"FATAL", "\x1b[31m"};
      case LogLevel::kPanic:
        return {"PANIC", "\x1b[31m"};
    }
    // Reached only by a value outside the enumerators; it gets the look of info.
    return {"INFO", "\x1b[36m"};
  }();
  if (!colour_) return look.name;
  // The reset follows the name directly, so the colour does not run on into the message.
  return std::string(look.colour) + look.name + "\x1b[0m";
}

std::string LogWriter::linePrefix(LogLevel level, bool fullTimestamp) const {
  std::array<char, 64> text{};
  if (!fullTimestamp) {
    // The steady clock keeps the count from jumping when the system time is set. Fractions are cut
    // off: 7.9 seconds after the start, an info line begins "INFO[0007] ".
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
    std::snprintf(text.data(), text.size(), "[%04lld] ", static_cast<long long>(seconds.count()));
    return levelText(level) + text.data();
  }
  // UTC: the fake core has no time zone database, and nothing reads the offset.
  const auto now = std::chrono::system_clock::now();
  // Flooring splits the time into a date and a remainder from zero to just under 24 hours, which
  // hh_mm_ss then breaks up.
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(now - day)};
  std::snprintf(text.data(), text.size(), "+0000 %04d-%02u-%02u %02lld:%02lld:%02lld ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  // With the full timestamp the time comes before the level, as in "+0000 2025-05-01 12:00:00 INFO
  // "; in the short form the level leads.
  return text.data() + levelText(level) + " ";
}

}  // namespace kuvo::fake_core
