/*
 * Checks a duration text by consuming it from the left, one number and its unit at a time, and
 * reports the first fault it meets with the input quoted.
 */
#include "go_duration.h"

#include <array>

namespace kuvo::fake_core {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

std::optional<std::string> goDurationError(std::string_view text) {
  const std::string whole = quoted(text);
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
  // A bare zero needs no unit, even after a sign: "+0" passes here, while "00" goes on into the
  // loop and fails for its missing unit.
  if (rest == "0") return std::nullopt;
  if (rest.empty()) return "time: invalid duration " + whole;
  // Micro may be written with u, the micro sign U+00B5 or the Greek mu U+03BC, the last two as
  // UTF-8 bytes.
  static constexpr std::array<std::string_view, 9> kUnits{
      "ns", "us", "\xc2\xb5s", "\xce\xbcs", "ms", "s", "m", "h", "d"};
  while (!rest.empty()) {
    std::size_t digits = 0;
    while (digits < rest.size() && isDigit(rest[digits]))
      ++digits;
    std::size_t fraction = 0;
    if (digits < rest.size() && rest[digits] == '.') {
      ++fraction;
      while (digits + fraction < rest.size() && isDigit(rest[digits + fraction]))
        ++fraction;
    }
    // The fraction count includes the point, so 1 means a point without digits: "5.s" and ".5s"
    // pass, ".s" does not.
    if (digits == 0 && fraction <= 1) return "time: invalid duration " + whole;
    rest.remove_prefix(digits + fraction);
    std::size_t unitLength = 0;
    while (unitLength < rest.size() && rest[unitLength] != '.' && !isDigit(rest[unitLength]))
      ++unitLength;
    if (unitLength == 0) return "time: missing unit in duration " + whole;
    const std::string_view unit = rest.substr(0, unitLength);
    bool known = false;
    for (std::string_view candidate : kUnits)
      known = known || candidate == unit;
    if (!known) return "time: unknown unit " + quoted(unit) + " in duration " + whole;
    rest.remove_prefix(unitLength);
  }
  return std::nullopt;
}

}  // namespace kuvo::fake_core
