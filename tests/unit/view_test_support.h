/*
 * Gives view tests a pinned time zone, ready-made instants and sessions, and readable failure
 * output for page messages. The fixture saves the zone on construction, sets its own in SetUp()
 * and puts the old one back in TearDown().
 */
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "data/models.h"
#include "data/utc_time.h"
#include "support/qt_printers.h"
#include "ui/page_message.h"

namespace kuvo {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PageMessage.
inline void PrintTo(const PageMessage& message, std::ostream* out) {
  *out << "{tone " << static_cast<int>(message.tone) << ", ";
  PrintTo(message.text, out);
  *out << ", action " << static_cast<int>(message.action) << " ";
  PrintTo(message.actionText, out);
  *out << (message.actionEnabled ? " enabled}" : " disabled}");
}

}  // namespace kuvo

namespace kuvo::test {

// Pages show times in local time; the view tests pin the zone to UTC+8 so that expected texts
// can be spelled out.
class ViewTest : public testing::Test {
 protected:
  // POSIX reverses the sign in these zone names: GMT-8 lies eight hours ahead of UTC.
  void SetUp() override { setZone("Etc/GMT-8"); }
  void TearDown() override {
    if (saved_) {
      setZone(*saved_);
      return;
    }
    unsetenv("TZ");
    tzset();
  }

 private:
  static void setZone(const std::string& zone) {
    setenv("TZ", zone.c_str(), 1);
    tzset();
  }

  // Initialised before SetUp() changes TZ; empty means TZ was unset, so TearDown() unsets it
  // again.
  std::optional<std::string> saved_ =
      std::getenv("TZ") != nullptr ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

[[nodiscard]] inline UtcTime at(std::string_view iso) {
  const std::optional<UtcTime> instant = UtcTime::parseIso8601(iso);
  // A bad text fails the test without stopping it; the epoch stands in.
  EXPECT_TRUE(instant.has_value()) << iso;
  return instant.value_or(UtcTime::fromMicros(0));
}

// A signed-in session with fake credentials.
[[nodiscard]] inline AccountSession fakeSession(std::string email = "user@example.test",
                                                std::string userId = "u-1001") {
  return AccountSession("fake-session-token", std::move(userId), std::move(email),
                        at("2025-04-01T20:30:00+08:00"));
}

}  // namespace kuvo::test
