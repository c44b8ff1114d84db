/*
 * Builds the sessions and grants that tests share from one constant instant instead of the real
 * clock, so expiry results are the same on every run.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "data/models.h"
#include "data/utc_time.h"

// Sessions, grants and instants around one fixed server time, for lease and cache tests.
namespace kuvo::fixtures {

// 2026-01-01T12:00:00Z
inline constexpr UtcTime kServerTime = UtcTime::fromMicros(1'767'268'800'000'000);

// The offset may be negative, for an instant before the given one.
[[nodiscard]] constexpr UtcTime shifted(UtcTime instant, std::chrono::microseconds offset) {
  return UtcTime::fromMicros(instant.micros() + offset.count());
}

inline constexpr std::chrono::days kSessionLength{30};

// With the default length the session's instant is 2026-01-31T12:00:00Z, 30 days after
// kServerTime.
[[nodiscard]] inline AccountSession makeSession(std::string token = "token-a",
                                                std::string userId = "user-1",
                                                std::string email = "a@example.com") {
  return AccountSession(std::move(token), std::move(userId), std::move(email),
                        shifted(kServerTime, kSessionLength));
}

// Only the observation time has a default, so each test states its expiry. The address lies under
// .invalid, a reserved domain that never resolves.
[[nodiscard]] inline AuthorizationGrant makeGrant(std::string userId, std::string entitlementId,
                                                  UtcTime expiresAt,
                                                  UtcTime observedAt = kServerTime) {
  return AuthorizationGrant(std::move(userId), std::move(entitlementId), expiresAt, observedAt,
                            "https://subscription.invalid/s/example");
}

}  // namespace kuvo::fixtures
