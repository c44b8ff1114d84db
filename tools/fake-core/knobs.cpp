#include "knobs.h"

#include <charconv>
#include <cstdint>

#include "platform.h"

namespace kuvo::fake_core {
namespace {

// A whole number in [0, max] from the variable; the default when it is unset.
bool readNumber(const char* name, std::uint64_t max, std::uint64_t& number, std::string& error) {
  const std::optional<std::string> text = environmentVariable(name);
  if (!text) return true;
  const char* end = text->data() + text->size();
  const auto [stop, status] = std::from_chars(text->data(), end, number);
  if (status == std::errc() && stop == end && !text->empty() && number <= max) return true;
  error = std::string(name) + " must be a whole number from 0 to " + std::to_string(max);
  return false;
}

bool flag(const char* name) {
  const std::optional<std::string> text = environmentVariable(name);
  return text && !text->empty() && *text != "0";
}

}  // namespace

std::optional<Knobs> Knobs::fromEnvironment(std::string& error) {
  constexpr std::uint64_t kMaxMillis = 24ULL * 3600 * 1000;
  constexpr std::uint64_t kMaxFloodBytes = 1ULL << 32;
  Knobs knobs;
  if (auto version = environmentVariable("KUVO_FAKE_CORE_VERSION")) knobs.version = *version;
  std::uint64_t delay = 0;
  if (!readNumber("KUVO_FAKE_CORE_READY_DELAY_MS", kMaxMillis, delay, error)) return std::nullopt;
  knobs.readyDelay = std::chrono::milliseconds(delay);
  knobs.ignoreStop = flag("KUVO_FAKE_CORE_IGNORE_STOP");
  if (environmentVariable("KUVO_FAKE_CORE_EXIT_AFTER_MS")) {
    std::uint64_t after = 0;
    if (!readNumber("KUVO_FAKE_CORE_EXIT_AFTER_MS", kMaxMillis, after, error)) return std::nullopt;
    knobs.exitAfter = std::chrono::milliseconds(after);
  }
  std::uint64_t code = 1;
  if (!readNumber("KUVO_FAKE_CORE_EXIT_CODE", 255, code, error)) return std::nullopt;
  knobs.exitCode = static_cast<int>(code);
  knobs.print = environmentVariable("KUVO_FAKE_CORE_PRINT");
  std::uint64_t flood = 0;
  if (!readNumber("KUVO_FAKE_CORE_FLOOD_BYTES", kMaxFloodBytes, flood, error)) return std::nullopt;
  knobs.floodBytes = static_cast<std::size_t>(flood);
  std::uint64_t stopFlood = 0;
  if (!readNumber("KUVO_FAKE_CORE_STOP_FLOOD_BYTES", kMaxFloodBytes, stopFlood, error))
    return std::nullopt;
  knobs.stopFloodBytes = static_cast<std::size_t>(stopFlood);
  knobs.fatal = environmentVariable("KUVO_FAKE_CORE_FATAL");
  knobs.colour = flag("KUVO_FAKE_CORE_COLOR");
  return knobs;
}

}  // namespace kuvo::fake_core
