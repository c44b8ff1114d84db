/*
 * Builds the Knobs from environment variables, checking each number against a range. The readers
 * share one convention: an unset variable leaves the caller's value alone and counts as success,
 * while a bad one fills the error text and returns false. Defaults therefore live in the variables
 * passed in, not in the readers. fromEnvironment stops at the first failure, so the error names a
 * single variable.
 */
#include "knobs.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "platform.h"

namespace kuvo::fake_core {
namespace {

struct Range {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};

// The whole text as a number in the range: digits only, no sign or spaces.
bool parseNumber(std::string_view text, Range range, std::uint64_t& number) {
  const char* end = text.data() + text.size();
  std::uint64_t parsed = 0;
  // Parsing stops at the first character that is no digit, so "12x" is caught by stop differing
  // from end; a number too large for 64 bits comes back as an error status.
  const auto [stop, status] = std::from_chars(text.data(), end, parsed);
  if (status != std::errc() || stop != end || text.empty()) return false;
  if (parsed < range.min || parsed > range.max) return false;
  // Written only on success, so a rejected text leaves the caller's default in place.
  number = parsed;
  return true;
}

// A whole number in the range from the variable; the default when it is unset.
bool readNumber(const char* name, Range range, std::uint64_t& number, std::string& error) {
  const std::optional<std::string> text = environmentVariable(name);
  if (!text || parseNumber(*text, range, number)) return true;
  error = std::string(name) + " must be a whole number from " + std::to_string(range.min) + " to " +
          std::to_string(range.max);
  return false;
}

// Two whole numbers "FIRST,SECOND" from the variable; the defaults when it is unset.
bool readPair(const char* name, std::string_view shape, Range range, std::uint64_t& first,
              std::uint64_t& second, std::string& error) {
  const std::optional<std::string> text = environmentVariable(name);
  if (!text) return true;
  const std::string_view whole = *text;
  const std::size_t comma = whole.find(',');
  std::uint64_t parsedFirst = 0;
  std::uint64_t parsedSecond = 0;
  // Both halves go into temporaries first, so a bad second number cannot leave the pair half
  // changed. Only the first comma splits: "1,2,3" gives "1" and "2,3", and the latter is refused.
  if (comma != std::string_view::npos && parseNumber(whole.substr(0, comma), range, parsedFirst) &&
      parseNumber(whole.substr(comma + 1), range, parsedSecond)) {
    first = parsedFirst;
    second = parsedSecond;
    return true;
  }
  error = std::string(name) + " must be two whole numbers from " + std::to_string(range.min) +
          " to " + std::to_string(range.max) + ", as " + std::string(shape);
  return false;
}

bool readTrafficFault(TrafficFault& fault, std::string& error) {
  constexpr const char* kName = "KUVO_FAKE_CORE_TRAFFIC_FAULT";
  const std::optional<std::string> text = environmentVariable(kName);
  // An empty value means no fault here, whereas parseNumber refuses an empty text.
  if (!text || text->empty()) return true;
  if (*text == "malformed") {
    fault = TrafficFault::kMalformed;
  } else if (*text == "oversized") {
    fault = TrafficFault::kOversized;
  } else if (*text == "close") {
    fault = TrafficFault::kClose;
  } else {
    error = std::string(kName) + " must be malformed, oversized or close";
    return false;
  }
  return true;
}

bool readTraffic(TrafficKnobs& traffic, std::string& error) {
  // Rates up to a tebibyte a second and totals up to a pebibyte stay exact in a double, which
  // is how a JSON reader may hold them.
  constexpr Range kRates{0, 1ULL << 40};
  constexpr Range kTotals{0, 1ULL << 50};
  // The minimum is 1 because the controller divides the elapsed time by the interval to get its
  // ticks; zero would divide by zero.
  constexpr Range kIntervalMillis{1, 24ULL * 3600 * 1000};
  // The count matters only with the "close" fault. Zero is allowed: the stream then sends its head
  // and the last chunk without any line.
  constexpr Range kLines{0, 1'000'000};
  // About 430 bytes each: up to some 40 MiB of answer.
  constexpr Range kConnections{0, 100'000};
  if (!readPair("KUVO_FAKE_CORE_TRAFFIC", "UP,DOWN", kRates, traffic.up, traffic.down, error))
    return false;
  if (!readPair("KUVO_FAKE_CORE_TOTALS", "UPLOAD,DOWNLOAD", kTotals, traffic.uploadTotal,
                traffic.downloadTotal, error))
    return false;
  // Starts from the interval already in the struct, so that an unset variable writes the same
  // value back.
  std::uint64_t interval = static_cast<std::uint64_t>(traffic.interval.count());
  if (!readNumber("KUVO_FAKE_CORE_TRAFFIC_INTERVAL_MS", kIntervalMillis, interval, error))
    return false;
  traffic.interval = std::chrono::milliseconds(interval);
  if (!readTrafficFault(traffic.fault, error)) return false;
  if (!readNumber("KUVO_FAKE_CORE_TRAFFIC_LINES", kLines, traffic.lines, error)) return false;
  return readNumber("KUVO_FAKE_CORE_CONNECTIONS", kConnections, traffic.connections, error);
}

// Off when unset, empty or exactly "0"; any other text turns it on, even "false" or "00".
bool flag(const char* name) {
  const std::optional<std::string> text = environmentVariable(name);
  return text && !text->empty() && *text != "0";
}

}  // namespace

std::optional<Knobs> Knobs::fromEnvironment(std::string& error) {
  constexpr Range kMillis{0, 24ULL * 3600 * 1000};
  constexpr Range kFloodBytes{0, 1ULL << 32};
  constexpr Range kExitCode{0, 255};
  Knobs knobs;
  if (auto version = environmentVariable("KUVO_FAKE_CORE_VERSION")) knobs.version = *version;
  std::uint64_t delay = 0;
  if (!readNumber("KUVO_FAKE_CORE_READY_DELAY_MS", kMillis, delay, error)) return std::nullopt;
  knobs.readyDelay = std::chrono::milliseconds(delay);
  knobs.ignoreStop = flag("KUVO_FAKE_CORE_IGNORE_STOP");
  // Tested for presence first, because exitAfter must stay empty when the variable is unset: a
  // value of 0 is a real delay of zero milliseconds, not the absence of one.
  if (environmentVariable("KUVO_FAKE_CORE_EXIT_AFTER_MS")) {
    std::uint64_t after = 0;
    if (!readNumber("KUVO_FAKE_CORE_EXIT_AFTER_MS", kMillis, after, error)) return std::nullopt;
    knobs.exitAfter = std::chrono::milliseconds(after);
  }
  // This default overwrites the one in Knobs whenever the variable is unset, so the two must be
  // changed together.
  std::uint64_t code = 1;
  if (!readNumber("KUVO_FAKE_CORE_EXIT_CODE", kExitCode, code, error)) return std::nullopt;
  knobs.exitCode = static_cast<int>(code);
  knobs.print = environmentVariable("KUVO_FAKE_CORE_PRINT");
  std::uint64_t flood = 0;
  if (!readNumber("KUVO_FAKE_CORE_FLOOD_BYTES", kFloodBytes, flood, error)) return std::nullopt;
  knobs.floodBytes = static_cast<std::size_t>(flood);
  std::uint64_t stopFlood = 0;
  if (!readNumber("KUVO_FAKE_CORE_STOP_FLOOD_BYTES", kFloodBytes, stopFlood, error))
    return std::nullopt;
  knobs.stopFloodBytes = static_cast<std::size_t>(stopFlood);
  knobs.fatal = environmentVariable("KUVO_FAKE_CORE_FATAL");
  knobs.colour = flag("KUVO_FAKE_CORE_COLOR");
  if (!readTraffic(knobs.traffic, error)) return std::nullopt;
  return knobs;
}

}  // namespace kuvo::fake_core
