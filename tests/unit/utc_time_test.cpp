#include "data/utc_time.h"

#include <gtest/gtest.h>

namespace kuvo {
namespace {

TEST(UtcTimeTest, ReadsTheExtendedForm) {
  struct Case {
    const char* text;
    const char* utc;  // as written back
  };
  const Case cases[] = {
      {"2025-03-07T09:05:00Z", "2025-03-07T09:05:00.000Z"},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
      {"2025-03-07T09:05:00.5Z", "2025-03-07T09:05:00.500Z"},
      {"2025-03-07T09:05:00.123456Z", "2025-03-07T09:05:00.123456Z"},
      // Digits past the sixth are dropped, not rounded.
      {"2025-03-07T09:05:00.123456789Z", "2025-03-07T09:05:00.123456Z"},
      {"2025-03-07T09:05:00.000001Z", "2025-03-07T09:05:00.000001Z"},
      {"2025-03-07T17:05:00+08:00", "2025-03-07T09:05:00.000Z"},
      {"2025-03-07T00:30:00+01:00", "2025-03-06T23:30:00.000Z"},
      {"2025-12-31T23:30:00-01:45", "2026-01-01T01:15:00.000Z"},
      {"2025-03-07T09:05:00-00:00", "2025-03-07T09:05:00.000Z"},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00.000Z"},
      {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00.000Z"},
      {"1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59.999999Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z"},
      {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
      // A leap second is the next minute's first second.
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00.000Z"},
      {"2016-12-31T23:59:60.5Z", "2017-01-01T00:00:00.500Z"},
      {"2017-01-01T07:59:60+08:00", "2017-01-01T00:00:00.000Z"},
      // An offset in whole hours.
      {"2025-03-07T17:05:00+08", "2025-03-07T09:05:00.000Z"},
      {"2025-03-07T09:05:00-05", "2025-03-07T14:05:00.000Z"},
      {"2025-03-07T09:05:00.25+00", "2025-03-07T09:05:00.250Z"},
      // The ends of what can be written in four digits.
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000Z"},
      {"0000-01-01T01:30:00+01:30", "0000-01-01T00:00:00.000Z"},
      {"9999-12-31T23:59:59.999999Z", "9999-12-31T23:59:59.999999Z"},
      {"9999-12-31T22:59:59-01:00", "9999-12-31T23:59:59.000Z"},
      // Beyond them, the nearest instant that can be written back.
      {"9999-12-31T23:30:00-01:00", "9999-12-31T23:59:59.999999Z"},
      {"9999-12-31T23:59:60Z", "9999-12-31T23:59:59.999999Z"},
      {"0000-01-01T00:30:00+01:00", "0000-01-01T00:00:00.000Z"},
      {"0000-01-01T00:00:00+00:01", "0000-01-01T00:00:00.000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = UtcTime::parseIso8601(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->toIso8601(), c.utc);
    EXPECT_EQ(UtcTime::parseIso8601(parsed->toIso8601()), parsed);
  }
}

TEST(UtcTimeTest, CountsMicrosecondsFromTheEpoch) {
  EXPECT_EQ(UtcTime::parseIso8601("1970-01-01T00:00:01Z")->micros(), 1'000'000);
  EXPECT_EQ(UtcTime::parseIso8601("1969-12-31T23:59:59.999999Z")->micros(), -1);
  EXPECT_EQ(UtcTime::parseIso8601("2025-03-07T09:05:00.000001Z")->micros(), 1'741'338'300'000'001);
}

TEST(UtcTimeTest, RefusesAnythingElse) {
  const char* const cases[] = {
      "",
      "2025-03-07T09:05:00",              // no zone
      "2025-03-07 09:05:00Z",             // space instead of T
      "2025-03-07t09:05:00z",             // lower-case designators
      "2025-03-07T09:05Z",                // no seconds
      "20250307T090500Z",                 // basic form
      "2025-13-07T09:05:00Z",             // month 13
      "2025-00-07T09:05:00Z",             // month 0
      "2025-02-29T09:05:00Z",             // Feb 29 of a common year
      "1900-02-29T09:05:00Z",             // century rule
      "2025-04-31T09:05:00Z",             // April has 30 days
      "2025-03-00T09:05:00Z",             // day 0
      "2025-03-07T24:00:00Z",             // hour 24
      "2025-03-07T09:60:00Z",             // minute 60
      "2025-03-07T09:05:61Z",             // second 61
      "2025-03-07T09:05:00+24:00",        // offset hour 24
      "2025-03-07T09:05:00+08:60",        // offset minute 60
      "2025-03-07T09:05:00+0800",         // offset without colon
      "2025-03-07T09:05:00+08:",          // colon without minutes
      "2025-03-07T09:05:00+8",            // one-digit offset
      "2025-03-07T09:05:00+08:0",         // one-digit offset minutes
      "2025-03-07T09:05:00+25",           // offset hour 25
      "2025-03-07T09:05:00.Z",            // empty fraction
      "2025-03-07T09:05:00.1234567890Z",  // ten fraction digits
      "2025-03-07T09:05:00,5Z",           // comma fraction
      "2025-03-07T09:05:00Z ",            // trailing text
      " 2025-03-07T09:05:00Z",            // leading text
      "+2025-03-07T09:05:00Z",            // signed year
      "2025-3-07T09:05:00Z",              // one-digit month
      "２０２５-03-07T09:05:00Z",         // non-ASCII digits
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(UtcTime::parseIso8601(text).has_value());
  }
}

TEST(UtcTimeTest, WritesMillisecondsAlwaysAndMicrosecondsOnlyWhenSet) {
  EXPECT_EQ(UtcTime::fromMicros(0).toIso8601(), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(UtcTime::fromMicros(1'000).toIso8601(), "1970-01-01T00:00:00.001Z");
  EXPECT_EQ(UtcTime::fromMicros(1'001).toIso8601(), "1970-01-01T00:00:00.001001Z");
  EXPECT_EQ(UtcTime::fromMicros(-1'000'000).toIso8601(), "1969-12-31T23:59:59.000Z");
}

TEST(UtcTimeTest, OrdersByInstantWhateverTheOffset) {
  const auto utc = UtcTime::parseIso8601("2025-03-07T09:05:00Z");
  const auto east = UtcTime::parseIso8601("2025-03-07T17:05:00+08:00");
  const auto later = UtcTime::parseIso8601("2025-03-07T09:05:00.000001Z");
  EXPECT_EQ(utc, east);
  EXPECT_LT(*utc, *later);
}

TEST(UtcTimeTest, GivesCalendarFieldsAtAnOffset) {
  const auto instant = *UtcTime::parseIso8601("2025-12-31T20:05:09.250000Z");
  const UtcTime::Fields shanghai = instant.fields(8 * 3600);
  EXPECT_EQ(shanghai.year, 2026);
  EXPECT_EQ(shanghai.month, 1);
  EXPECT_EQ(shanghai.day, 1);
  EXPECT_EQ(shanghai.hour, 4);
  EXPECT_EQ(shanghai.minute, 5);
  EXPECT_EQ(shanghai.second, 9);
  EXPECT_EQ(shanghai.microsecond, 250'000);
}

}  // namespace
}  // namespace kuvo
