// The HTTP-date reader and the retry-after reading that uses it.
//
// Input: the text, or a retry-after header and the reply's date header separated by a line feed.
//
// Properties: a text is read exactly when it has one of the three forms (worked out here with
// regular expressions and a calendar of its own) and names that instant, in whole seconds; an
// instant that was read is written as an IMF-fixdate, as asctime and as ISO-8601 and read back
// the same. A retry-after wait is never negative: a number of seconds is taken as sent (a
// larger one saturates), two dates give the seconds between them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "data/http_date.h"
#include "data/request_failures.h"
#include "data/utc_time.h"
#include "fuzz/fuzz_support.h"

namespace {

using kuvo::UtcTime;
using kuvo::fuzz::daysFromCivil;
using kuvo::fuzz::isValidDate;
using kuvo::fuzz::require;

constexpr std::size_t kLongestForm = 64;
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun",
                                                  "Mon", "Tue", "Wed"};  // from 1970-01-01

int monthNumber(const std::string& name) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (name == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

// The instant the text names, or none when it has none of the forms.
std::optional<std::int64_t> expectedMicros(std::string_view text) {
  if (text.size() > kLongestForm) return std::nullopt;
  constexpr const char* kDay = "(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)";
  constexpr const char* kMonth = "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)";
  constexpr const char* kTime = R"((\d{2}):(\d{2}):(\d{2}))";
  static const std::regex imf(std::string("^") + kDay + R"(, (\d{2}) )" + kMonth + R"( (\d{4}) )" +
                              kTime + " GMT$");
  static const std::regex rfc850(
      std::string("^(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), (\\d{2})-") +
      kMonth + R"(-(\d{2}) )" + kTime + " GMT$");
  static const std::regex asctime(std::string("^") + kDay + " " + kMonth + R"( ( \d|\d{2}) )" +
                                  kTime + R"( (\d{4})$)");

  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::match_results<std::string_view::const_iterator> m;
  const auto number = [&](int group) { return std::stoi(m[group].str()); };
  if (std::regex_match(text.begin(), text.end(), m, imf)) {
    day = number(1), month = monthNumber(m[2].str()), year = number(3);
    hour = number(4), minute = number(5), second = number(6);
  } else if (std::regex_match(text.begin(), text.end(), m, rfc850)) {
    day = number(1), month = monthNumber(m[2].str()), year = number(3);
    year += year < 70 ? 2000 : 1900;
    hour = number(4), minute = number(5), second = number(6);
  } else if (std::regex_match(text.begin(), text.end(), m, asctime)) {
    month = monthNumber(m[1].str()), day = number(2);
    hour = number(3), minute = number(4), second = number(5), year = number(6);
  } else {
    return std::nullopt;
  }
  if (!isValidDate(year, month, day) || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  if (second == 60) second = 59;  // a leap second reads as the last one of its minute
  return (daysFromCivil(year, month, day) * 86'400 + hour * 3600 + minute * 60 + second) *
         1'000'000;
}

// The instant written as an IMF-fixdate, or as asctime.
std::string written(UtcTime time, bool asctime) {
  const UtcTime::Fields f = time.fields();
  const std::int64_t days = daysFromCivil(f.year, f.month, f.day);
  const char* weekday = kWeekdays[static_cast<std::size_t>(((days % 7) + 7) % 7)];
  std::array<char, 64> buffer{};
  const int length =
      asctime ? std::snprintf(buffer.data(), buffer.size(), "%s %s %2d %02d:%02d:%02d %04lld",
                              weekday, kMonths[static_cast<std::size_t>(f.month - 1)], f.day,
                              f.hour, f.minute, f.second, static_cast<long long>(f.year))
              : std::snprintf(buffer.data(), buffer.size(), "%s, %02d %s %04lld %02d:%02d:%02d GMT",
                              weekday, f.day, kMonths[static_cast<std::size_t>(f.month - 1)],
                              static_cast<long long>(f.year), f.hour, f.minute, f.second);
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The wait a retry-after header gives: digits as seconds (saturating), or the seconds from the
// reply's date to the header's; none for anything else.
std::optional<std::int64_t> expectedWait(std::string_view header,
                                         std::optional<std::string_view> replyDate) {
  std::string_view digits = trimmed(header);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    if (negative) {
      return digits.find_first_not_of('0') == std::string_view::npos
                 ? std::optional<std::int64_t>(0)
                 : std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : digits) {
      const int digit = c - '0';
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        return std::numeric_limits<std::int64_t>::max();
      }
      value = value * 10 + digit;
    }
    return value;
  }
  if (!replyDate) return std::nullopt;
  const auto retryAt = expectedMicros(trimmed(header));
  const auto answeredAt = expectedMicros(trimmed(*replyDate));
  if (!retryAt || !answeredAt) return std::nullopt;
  return *retryAt > *answeredAt ? (*retryAt - *answeredAt) / 1'000'000 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kuvo::fuzz::textOf(data, size);

  const std::optional<UtcTime> read = kuvo::parseHttpDate(text);
  const std::optional<std::int64_t> expected = expectedMicros(text);
  require(read.has_value() == expected.has_value(), "a text is read exactly when it has a form");
  if (read) {
    require(read->micros() == *expected, "a text reads as the instant it names");
    require(kuvo::parseHttpDate(written(*read, false)) == read,
            "an instant written as an IMF-fixdate reads back the same");
    require(kuvo::parseHttpDate(written(*read, true)) == read,
            "an instant written as asctime reads back the same");
    require(UtcTime::parseIso8601(read->toIso8601()) == read,
            "an instant written as ISO-8601 reads back the same");
  }

  const std::size_t newline = text.find('\n');
  const std::string_view header = text.substr(0, newline);
  const std::optional<std::string_view> replyDate =
      newline == std::string_view::npos ? std::nullopt
                                        : std::optional<std::string_view>(text.substr(newline + 1));
  const auto wait = kuvo::request_failures::retryAfterSeconds(header, replyDate);
  require(!wait || *wait >= 0, "a retry-after wait is never negative");
  require(wait == expectedWait(header, replyDate), "a retry-after wait is what the header says");
  return 0;
}
