/*
 * Turns the text of an HTTP date into a UtcTime, or into nullopt when the text fits none of three
 * fixed layouts. Each layout has its own parser, which walks the text once with a fresh Reader and
 * must reach its exact end. The fields then go to instant(), which checks their ranges and counts
 * the microseconds since 1970. Names match case-sensitively, and the weekday is not compared with
 * the date.
 */
#include "http_date.h"

#include <array>
#include <chrono>

namespace kuvo {
namespace {

// The order matters: the parsers add 1 to the index found here to get the month number.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// A cursor over the text. A failed literal() or oneOf() leaves it in place, so another choice can
// be tried; a failed number() may already have moved it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (!text_.substr(pos_).starts_with(expected)) return false;
    pos_ += expected.size();
    return true;
  }
  template <std::size_t N>
  bool oneOf(const std::array<std::string_view, N>& names, int* index = nullptr) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        if (index != nullptr) *index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool number(int width, int& out) {
    // The subtraction cannot wrap, because pos_ only moves over characters known to exist.
    if (text_.size() - pos_ < static_cast<std::size_t>(width)) return false;
    out = 0;
    for (int i = 0; i < width; ++i) {
      const char c = text_[pos_++];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  }
  bool time(int& hour, int& minute, int& second) {
    return number(2, hour) && literal(":") && number(2, minute) && literal(":") &&
           number(2, second);
  }
  [[nodiscard]] bool atEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Expects a month counted from 1. For 6 Nov 1994 08:49:37 it adds 9075 days * 86400 and 31777
// seconds, giving 784111777 seconds.
std::optional<UtcTime> instant(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // ok() refuses days the month lacks, such as 30 February.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // A leap second is read as the last second of its minute.
  const std::int64_t seconds = sys_days{date}.time_since_epoch().count() * 86'400 + hour * 3600 +
                               minute * 60 + (second == 60 ? 59 : second);
  return UtcTime::fromMicros(seconds * 1'000'000);
}

std::optional<UtcTime> imfFixdate(std::string_view text) {
  Reader in(text);
  int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!in.oneOf(kDays) || !in.literal(", ") || !in.number(2, day) || !in.literal(" ") ||
      !in.oneOf(kMonths, &month) || !in.literal(" ") || !in.number(4, year) || !in.literal(" ") ||
      !in.time(hour, minute, second) || !in.literal(" GMT") || !in.atEnd()) {
    return std::nullopt;
  }
  return instant(year, month + 1, day, hour, minute, second);
}

// A year of 94 becomes 1994, 69 becomes 2069 and 70 becomes 1970.
std::optional<UtcTime> rfc850(std::string_view text) {
  Reader in(text);
  int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!in.oneOf(kLongDays) || !in.literal(", ") || !in.number(2, day) || !in.literal("-") ||
      !in.oneOf(kMonths, &month) || !in.literal("-") || !in.number(2, year) || !in.literal(" ") ||
      !in.time(hour, minute, second) || !in.literal(" GMT") || !in.atEnd()) {
    return std::nullopt;
  }
  // Two-digit years name the most recent matching century before 2070.
  year += year < 70 ? 2000 : 1900;
  return instant(year, month + 1, day, hour, minute, second);
}

std::optional<UtcTime> asctime(std::string_view text) {
  Reader in(text);
  int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!in.oneOf(kDays) || !in.literal(" ") || !in.oneOf(kMonths, &month) || !in.literal(" ")) {
    return std::nullopt;
  }
  // A second space pads a one-digit day, so exactly one digit may follow; otherwise two are
  // required.
  if (in.literal(" ")) {
    if (!in.number(1, day)) return std::nullopt;
  } else if (!in.number(2, day)) {
    return std::nullopt;
  }
  if (!in.literal(" ") || !in.time(hour, minute, second) || !in.literal(" ") ||
      !in.number(4, year) || !in.atEnd()) {
    return std::nullopt;
  }
  return instant(year, month + 1, day, hour, minute, second);
}

}  // namespace

// At most one layout can match, since what follows the three-letter weekday differs: a comma, the
// rest of the long name, or a space.
std::optional<UtcTime> parseHttpDate(std::string_view text) {
  if (auto parsed = imfFixdate(text)) return parsed;
  if (auto parsed = rfc850(text)) return parsed;
  return asctime(text);
}

}  // namespace kuvo
