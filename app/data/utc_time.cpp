/*
 * Converts between ISO 8601 text and a count of microseconds since the Unix epoch. Parsing walks
 * the text once with a Cursor, checks the fields against the calendar, then removes the zone
 * offset and clamps the result. Writing goes the other way: fields() splits the count with floor
 * division, and toIso8601() formats those parts.
 */
#include "utc_time.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace kuvo {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999999Z.
constexpr std::int64_t kEarliestMicros = -62'167'219'200'000'000;
constexpr std::int64_t kLatestMicros = 253'402'300'799'999'999;

// Rounds toward negative infinity, where plain division rounds toward zero. For -1 µs, -1 /
// 1'000'000 is 0 and becomes -1, so instants before 1970 still get non-negative times of day.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Reads exactly `width` decimal digits at `pos`.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // All or nothing: on failure neither the position nor `out` changes. Signs and spaces are
  // refused.
  bool digits(int width, int& out) {
    // pos_ never passes the end, so this unsigned subtraction cannot wrap.
    if (text_.size() - pos_ < static_cast<std::size_t>(width)) return false;
    int value = 0;
    for (int i = 0; i < width; ++i) {
      const char c = text_[pos_ + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(width);
    out = value;
    return true;
  }
  // Moves on only when the character matches, so a call doubles as the test for an optional part.
  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  [[nodiscard]] bool atDigit() const {
    return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
  }
  [[nodiscard]] bool atEnd() const { return pos_ == text_.size(); }
  [[nodiscard]] char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

UtcTime UtcTime::now() {
  using namespace std::chrono;
  return UtcTime(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

std::optional<UtcTime> UtcTime::parseIso8601(std::string_view text) {
  Cursor in(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The chain stops at the first mismatch. Widths are fixed, so "2024-1-5" is refused, and so is a
  // date without a time.
  if (!in.digits(4, year) || !in.literal('-') || !in.digits(2, month) || !in.literal('-') ||
      !in.digits(2, day) || !in.literal('T') || !in.digits(2, hour) || !in.literal(':') ||
      !in.digits(2, minute) || !in.literal(':') || !in.digits(2, second)) {
    return std::nullopt;
  }

  std::int64_t micro = 0;
  if (in.literal('.')) {
    int count = 0;
    while (in.atDigit()) {
      int digit = 0;
      (void)in.digits(1, digit);
      if (++count > 9) return std::nullopt;
      // Digits seven to nine must be digits but are dropped, not rounded: ".1234567" gives 123456.
      if (count <= 6) micro = micro * 10 + digit;
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction up to microseconds: ".5" reads as 5 and becomes 500'000.
    for (int i = count; i < 6; ++i)
      micro *= 10;
  }

  std::int64_t offsetSeconds = 0;
  if (!in.literal('Z')) {
    const char sign = in.peek();
    // A text that ends without a zone is refused here too, since peek() gives '\0' at the end.
    if (sign != '+' && sign != '-') return std::nullopt;
    (void)in.literal(sign);
    int offsetHours = 0, offsetMinutes = 0;
    if (!in.digits(2, offsetHours)) return std::nullopt;
    // ±hh alone is the extended form's offset in whole hours.
    if (in.literal(':') && !in.digits(2, offsetMinutes)) return std::nullopt;
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    // "+05:30" gives (5 * 60 + 30) * 60 = 19'800 seconds.
    offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60;
    if (sign == '-') offsetSeconds = -offsetSeconds;
  }
  // Refuses trailing text, including an offset without a colon: "+0530" stops after "+05".
  if (!in.atEnd()) return std::nullopt;

  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // Second 60 is a leap second; counted as it is written, it becomes the next minute's first.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  // The date must have passed ok() by now; the conversion would otherwise roll 30 February over
  // into March.
  const std::int64_t days = sys_days{date}.time_since_epoch().count();
  // Local time is UTC plus the offset, so the offset is subtracted: 1970-01-01T02:00:00+02:00
  // gives 7'200 - 7'200 = 0.
  const std::int64_t seconds =
      days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offsetSeconds;
  // Four-digit years keep this near 2.5e17 at most, well within 64 bits, so the clamp below sees a
  // true value.
  const std::int64_t micros = seconds * kMicrosPerSecond + micro;
  // An offset can move the instant out of the years that toIso8601 writes in four digits; such
  // an instant (a "never" of the service, in practice) is held at the nearest one it can write,
  // so that what is read can always be written and read back (a saved login among them).
  return UtcTime(std::clamp(micros, kEarliestMicros, kLatestMicros));
}

UtcTime::Fields UtcTime::fields(std::int64_t offsetSeconds) const {
  // The offset is applied before splitting, so it can change the day, month and year as well as
  // the hour.
  const std::int64_t micros = micros_ + offsetSeconds * kMicrosPerSecond;
  // Floored at both levels: for -1 µs the second is -1, the day -1, the second of the day 86'399
  // and the microsecond 999'999.
  const std::int64_t seconds = floorDiv(micros, kMicrosPerSecond);
  const std::int64_t days = floorDiv(seconds, kSecondsPerDay);
  const std::int64_t secondOfDay = seconds - days * kSecondsPerDay;

  using namespace std::chrono;
  const year_month_day date{sys_days{std::chrono::days{days}}};
  return Fields{
      .year = static_cast<int>(date.year()),
      .month = static_cast<int>(static_cast<unsigned>(date.month())),
      .day = static_cast<int>(static_cast<unsigned>(date.day())),
      .hour = static_cast<int>(secondOfDay / 3600),
      .minute = static_cast<int>(secondOfDay / 60 % 60),
      .second = static_cast<int>(secondOfDay % 60),
      .microsecond = static_cast<int>(micros - seconds * kMicrosPerSecond),
  };
}

std::string UtcTime::toIso8601() const {
  const Fields f = fields();
  // The longest text is 29 characters: a signed six-digit year, 19 up to the milliseconds and 3
  // more. As nothing is cut, `length` is what was really written.
  std::array<char, 48> buffer{};
  // Years outside 0..9999 cannot be written in four digits; they take a sign and six.
  const char* yearFormat = (f.year >= 0 && f.year <= 9999) ? "%04lld" : "%+07lld";
  int length =
      std::snprintf(buffer.data(), buffer.size(), yearFormat, static_cast<long long>(f.year));
  const int millis = f.microsecond / 1000;
  const int restMicros = f.microsecond % 1000;
  length += std::snprintf(buffer.data() + length, buffer.size() - static_cast<std::size_t>(length),
                          "-%02d-%02dT%02d:%02d:%02d.%03d", f.month, f.day, f.hour, f.minute,
                          f.second, millis);
  // Microseconds appear only when they are not zero: 120'000 is written ".120", while 120'005
  // becomes ".120005", the padding keeping the last three digits in place.
  if (restMicros != 0) {
    length += std::snprintf(buffer.data() + length,
                            buffer.size() - static_cast<std::size_t>(length), "%03d", restMicros);
  }
  return std::string(buffer.data(), static_cast<std::size_t>(length)) + "Z";
}

}  // namespace kuvo
