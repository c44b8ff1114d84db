// UtcTime's ISO-8601 reader and writer.
//
// Properties: a text is read exactly when it has the form (worked out here with a regular
// expression and a calendar of its own) and then gives the instant the form names, held within
// the years 0000–9999; whatever is read is written in the one output form and read back to the
// same instant; every instant of those years, from the input's first eight bytes, is written
// and read back unchanged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "data/utc_time.h"
#include "fuzz/fuzz_support.h"

namespace {

using kuvo::UtcTime;
using kuvo::fuzz::daysFromCivil;
using kuvo::fuzz::isValidDate;
using kuvo::fuzz::require;

constexpr std::int64_t kEarliestMicros = -62'167'219'200'000'000;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kLatestMicros = 253'402'300'799'999'999;    // 9999-12-31T23:59:59.999999Z
// Longer texts cannot have the form; the expression is not run on them.
constexpr std::size_t kLongestForm = 64;

// The instant the text names, or none when it does not have the form.
std::optional<std::int64_t> expectedMicros(std::string_view text) {
  if (text.size() > kLongestForm) return std::nullopt;
  static const std::regex form(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?)"
                               R"((?:Z|([+-])(\d{2})(?::(\d{2}))?)$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, form)) return std::nullopt;
  const auto number = [&](int group) { return m[group].matched ? std::stoi(m[group].str()) : 0; };
  const int year = number(1), month = number(2), day = number(3);
  const int hour = number(4), minute = number(5), second = number(6);
  const int offsetHours = number(9), offsetMinutes = number(10);
  if (!isValidDate(year, month, day) || hour > 23 || minute > 59 || second > 60 ||
      offsetHours > 23 || offsetMinutes > 59) {
    return std::nullopt;
  }
  std::string fraction = m[7].str().substr(0, 6);
  fraction.resize(6, '0');
  std::int64_t offset = (offsetHours * 60 + offsetMinutes) * 60;
  if (m[8].matched && m[8].str() == "-") offset = -offset;
  const std::int64_t seconds =
      daysFromCivil(year, month, day) * 86'400 + hour * 3600 + minute * 60 + second - offset;
  return std::clamp<std::int64_t>(seconds * 1'000'000 + std::stoll(fraction), kEarliestMicros,
                                  kLatestMicros);
}

// Written and read back: the one output form, and the same instant again.
void checkWritten(UtcTime time) {
  const std::string text = time.toIso8601();
  static const std::regex output(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(\d{3})?Z$)");
  require(std::regex_match(text, output), "an instant is written in the output form");
  require((text.size() == 27) == (time.micros() % 1000 != 0),
          "microseconds are written only when there are any");
  require(UtcTime::parseIso8601(text) == time, "a written instant reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kuvo::fuzz::textOf(data, size);
  const std::optional<UtcTime> read = UtcTime::parseIso8601(text);
  const std::optional<std::int64_t> expected = expectedMicros(text);
  require(read.has_value() == expected.has_value(), "a text is read exactly when it has the form");
  if (read) {
    require(read->micros() == *expected, "a text reads as the instant it names");
    checkWritten(*read);
  }

  if (size >= sizeof(std::int64_t)) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, data, sizeof raw);
    const auto span = static_cast<std::uint64_t>(kLatestMicros - kEarliestMicros) + 1;
    checkWritten(UtcTime::fromMicros(kEarliestMicros + static_cast<std::int64_t>(raw % span)));
  }
  return 0;
}
