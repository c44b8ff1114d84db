#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kuvo {

// An instant in UTC with microsecond resolution, counted from the Unix epoch.
class UtcTime {
 public:
  static constexpr UtcTime fromMicros(std::int64_t micros) { return UtcTime(micros); }

  // The ISO-8601 extended form: YYYY-MM-DDTHH:MM:SS, an optional fraction of 1 to 9 digits
  // (digits past the sixth are dropped) and a required zone, "Z", ±hh:mm or ±hh. Second 60 (a
  // leap second) reads as the first second of the next minute. An instant outside the years
  // 0000–9999 in UTC (reached through the offset) is held at the nearest end of them, so
  // whatever is read can be written and read back.
  [[nodiscard]] static std::optional<UtcTime> parseIso8601(std::string_view text);

  // The wall clock, for display only; deadlines never come from it.
  [[nodiscard]] static UtcTime now();

  [[nodiscard]] constexpr std::int64_t micros() const { return micros_; }

  // YYYY-MM-DDTHH:MM:SS.mmmZ, with three more digits when the sub-millisecond part is not zero.
  [[nodiscard]] std::string toIso8601() const;

  struct Fields {
    std::int64_t year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
    int microsecond;
  };
  // The calendar fields of this instant shifted by offsetSeconds (0 gives UTC).
  [[nodiscard]] Fields fields(std::int64_t offsetSeconds = 0) const;

  friend constexpr auto operator<=>(UtcTime, UtcTime) = default;

 private:
  constexpr explicit UtcTime(std::int64_t micros) : micros_(micros) {}

  std::int64_t micros_;
};

}  // namespace kuvo
