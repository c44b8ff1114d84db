/*
 * Checks the display text for byte counts, dates and service status codes against tables of inputs
 * and expected strings. The date tests share a fixture that changes the process-wide TZ variable
 * before each test and puts the earlier state back afterwards. Absent byte counts and dates must
 * both give the same placeholder text.
 */
#include "ui/formatters.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "support/qt_printers.h"

namespace kuvo {
namespace {

constexpr std::int64_t kKiB = 1024;

TEST(FormatBytesTest, ChoosesTheUnitAndDecimals) {
  struct Case {
    std::optional<std::int64_t> bytes;
    const char* text;
  };
  // The unit is picked before rounding: one byte under 1 MiB is 1023.999 KiB, which prints as
  // 1024.00 KiB. TiB is the largest unit, so bigger counts just grow the number.
  const Case cases[] = {
      {std::nullopt, "暂未取得"},
      {-1, "暂未取得"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {kKiB * kKiB - 1, "1024.00 KiB"},
      {kKiB * kKiB, "1.00 MiB"},
      {5 * kKiB * kKiB * kKiB + kKiB * kKiB * kKiB / 4, "5.25 GiB"},
      {kKiB * kKiB * kKiB * kKiB, "1.00 TiB"},
      {kKiB * kKiB * kKiB * kKiB * kKiB, "1024.00 TiB"},
      {kKiB * kKiB * kKiB * kKiB * kKiB * 3, "3072.00 TiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes ? std::to_string(*c.bytes) : "absent");
    EXPECT_EQ(formatBytes(c.bytes), QString::fromUtf8(c.text));
  }
}

class FormatDateTest : public testing::Test {
 protected:
  // A fixed offset: real zones have odd historic offsets far in the past.
  void SetUp() override { setZone("Etc/GMT-8"); }
  void TearDown() override {
    if (saved_) {
      setZone(*saved_);
    } else {
      unsetenv("TZ");
      tzset();
    }
  }
  // tzset makes the C library reread TZ, since not every local time call does so itself.
  static void setZone(const std::string& zone) {
    setenv("TZ", zone.c_str(), 1);
    tzset();
  }

 private:
  // Initialised before SetUp overwrites TZ, and copied because setenv can invalidate getenv's
  // pointer.
  std::optional<std::string> saved_ =
      std::getenv("TZ") != nullptr ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(FormatDateTest, ShowsLocalTimeWithPaddedFields) {
  struct Case {
    std::optional<const char*> utc;
    const char* text;
  };
  // Etc/GMT-8 means eight hours ahead of UTC, so 01:05:59Z becomes 09:05, with seconds cut, not
  // rounded. Years are not zero-padded.
  const Case cases[] = {
      {std::nullopt, "暂未取得"},
      {"2025-03-07T01:05:59Z", "2025-03-07 09:05"},
      {"2025-12-31T16:00:00Z", "2026-01-01 00:00"},  // the local day is already the next year
      {"0999-01-02T03:04:00+08:00", "999-01-02 03:04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utc.value_or("absent"));
    const auto instant = c.utc ? UtcTime::parseIso8601(*c.utc) : std::nullopt;
    EXPECT_EQ(formatDate(instant), QString::fromUtf8(c.text));
  }
}

TEST_F(FormatDateTest, FollowsTheMachineZone) {
  // Daylight saving applies per date: 12:30Z is 08:30 in July (UTC-4) but 07:30 in January
  // (UTC-5).
  setZone("America/New_York");
  EXPECT_EQ(formatDate(UtcTime::parseIso8601("2025-07-01T12:30:00Z")), "2025-07-01 08:30");
  EXPECT_EQ(formatDate(UtcTime::parseIso8601("2025-01-01T12:30:00Z")), "2025-01-01 07:30");
}

TEST(ServiceStatusTest, MapsKnownCodesExactly) {
  struct Case {
    const char* code;
    const char* text;
  };
  // Matching respects case and spaces; unknown codes pass through unchanged, while an empty one
  // gets its own text.
  const Case cases[] = {
      {"active", "生效中"},   {"expired", "已到期"},      {"disabled", "已停用"},
      {"revoked", "已撤销"},  {"pending", "开通中"},      {"exhausted", "流量已用尽"},
      {"Active", "Active"},   {"suspended", "suspended"}, {"", "状态待同步"},
      {" active", " active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(serviceStatus(c.code), QString::fromUtf8(c.text));
  }
}

}  // namespace
}  // namespace kuvo
