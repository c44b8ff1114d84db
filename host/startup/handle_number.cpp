/*
 * Builds a nonzero 64-bit number from decimal text, digit by digit, giving up at the first
 * problem.
 */
#include "startup/handle_number.h"

#include <limits>

namespace kuvo::startup {

std::optional<std::uint64_t> parseHandleNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow wraps silently: after 1844674407370955161,
    // digit 5 passes and 6 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace kuvo::startup
