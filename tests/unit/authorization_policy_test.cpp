/*
 * Checks how the code and HTTP status of an ApiFailure decide whether cached authorization may
 * still be used, and how long to wait before the next attempt. The helper failure() builds the
 * error, and the tests run tables of inputs through the static functions of AuthorizationPolicy,
 * so no state passes from one test to the next. The expected values pin down exact code matching,
 * the pairing of some codes with a status, and a bounded back-off.
 */
#include "data/authorization_policy.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/api_failure.h"

namespace kuvo {
namespace {

using Kind = AuthorizationFailureKind;

// The message is the same for each case, so a result can differ only through the code, the status
// or the retry hint.
ApiFailure failure(const char* code, std::optional<int> statusCode,
                   std::optional<std::int64_t> retryAfterSeconds = std::nullopt) {
  ApiFailure::Details details;
  details.statusCode = statusCode;
  details.retryAfterSeconds = retryAfterSeconds;
  return ApiFailure(code, "失败。", details);
}

TEST(AuthorizationPolicyTest, ClassifiesFailuresAndAllowsTheCacheOnlyAfterTemporaryOnes) {
  struct Case {
    const char* code;
    std::optional<int> statusCode;
    Kind kind;
  };
  // Code and status are judged together: marzban_http_error is temporary with 503, but
  // invalidResponse with 502 or with no status. A status alone does not make a failure temporary,
  // as too_many_requests with 429 and http_503 with 503 show. Matching is case-sensitive, so
  // Network_Unavailable is not treated like network_unavailable.
  const Case cases[] = {
      {"session_expired", std::nullopt, Kind::definitiveDenial},
      {"login_required", 401, Kind::definitiveDenial},
      {"entitlement_revoked", 403, Kind::definitiveDenial},
      {"entitlement_expired", std::nullopt, Kind::definitiveDenial},
      {"quota_exhausted", 403, Kind::definitiveDenial},
      {"marzban_target_changed", 409, Kind::definitiveDenial},
      {"authorization_changed", std::nullopt, Kind::definitiveDenial},
      {"request_timeout", std::nullopt, Kind::temporary},
      {"network_unavailable", std::nullopt, Kind::temporary},
      {"http_failed", std::nullopt, Kind::temporary},
      {"auth_rate_limited", 429, Kind::temporary},
      {"auth_busy", 503, Kind::temporary},
      {"sync_busy", 409, Kind::temporary},
      {"marzban_unreachable", 502, Kind::temporary},
      {"database_unavailable", 503, Kind::temporary},
      {"marzban_http_error", 503, Kind::temporary},
      {"marzban_http_error", 502, Kind::invalidResponse},
      {"marzban_http_error", std::nullopt, Kind::invalidResponse},
      {"http_429", 429, Kind::temporary},
      {"http_429", std::nullopt, Kind::invalidResponse},
      {"too_many_requests", 429, Kind::invalidResponse},
      {"http_503", 503, Kind::invalidResponse},
      {"http_502", 502, Kind::invalidResponse},
      {"http_401", 401, Kind::invalidResponse},
      {"tls_failed", std::nullopt, Kind::invalidResponse},
      {"redirect_refused", std::nullopt, Kind::invalidResponse},
      {"response_too_large", std::nullopt, Kind::invalidResponse},
      {"response_invalid", std::nullopt, Kind::invalidResponse},
      {"subscription_empty", std::nullopt, Kind::invalidResponse},
      {"authorization_unavailable", std::nullopt, Kind::invalidResponse},
      {"Network_Unavailable", std::nullopt, Kind::invalidResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " status " << c.statusCode.value_or(0));
    const ApiFailure f = failure(c.code, c.statusCode);
    EXPECT_EQ(AuthorizationPolicy::classify(f), c.kind);
    // The expected cache permission is derived from the expected kind, so the two functions cannot
    // drift apart unnoticed.
    EXPECT_EQ(AuthorizationPolicy::canUseCacheAfter(f), c.kind == Kind::temporary);
  }
}

TEST(AuthorizationPolicyTest, KindTextIsTypeDotValue) {
  struct Case {
    Kind kind;
    const char* text;
  };
  for (const Case& c : {Case{Kind::temporary, "AuthorizationFailureKind.temporary"},
                        Case{Kind::definitiveDenial, "AuthorizationFailureKind.definitiveDenial"},
                        Case{Kind::invalidResponse, "AuthorizationFailureKind.invalidResponse"}}) {
    EXPECT_EQ(toString(c.kind), c.text);
    std::ostringstream out;
    out << c.kind;
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(AuthorizationPolicyTest, RetryDelayBacksOffAndYieldsOnlyToALongerServerHint) {
  struct Case {
    int failureCount;
    bool withError;
    std::optional<std::int64_t> retryAfterSeconds;
    std::int64_t expectedSeconds;
  };
  // The steps are 60, 120, 300, 600 and 900 seconds for counts 1 to 5, and higher counts stay at
  // 900. A hint is raised to the step and capped at 900: for count 2, whose step is 120, a hint of
  // 90 gives 120, 121 gives 121 and 901 gives 900. INT64_MAX seconds would overflow if converted
  // to a finer unit before the cap.
  const Case cases[] = {
      {1, false, std::nullopt, 60},
      {2, false, std::nullopt, 120},
      {3, false, std::nullopt, 300},
      {4, false, std::nullopt, 600},
      {5, false, std::nullopt, 900},
      {9, false, std::nullopt, 900},
      {INT_MAX, false, std::nullopt, 900},
      {1, true, std::nullopt, 60},
      {2, true, 300, 300},
      {2, true, 90, 120},
      {2, true, 120, 120},
      {2, true, 121, 121},
      {1, true, 0, 60},
      // The hint never stretches the wait past the longest back-off.
      {2, true, 900, 900},
      {2, true, 901, 900},
      {5, true, 604'800, 900},
      {1, true, 2'147'484, 900},
      {1, true, 4'294'968, 900},
      {1, true, INT64_MAX, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "count " << c.failureCount << " hint " << c.retryAfterSeconds.value_or(-1));
    // The error is built in each row but passed only when withError is set, so the table covers
    // both no error at all and an error without a hint.
    const ApiFailure error = failure("auth_busy", std::nullopt, c.retryAfterSeconds);
    const std::chrono::seconds delay =
        AuthorizationPolicy::retryDelay(c.failureCount, c.withError ? &error : nullptr);
    EXPECT_EQ(delay.count(), c.expectedSeconds);
  }
}

TEST(AuthorizationPolicyTest, RetryDelayRejectsACountBelowOne) {
  for (const int count : {0, -1, INT_MIN}) {
    SCOPED_TRACE(count);
    // ThrowsMessage needs something it can call, hence the lambda. The text must name the argument
    // as well as the rule it broke.
    EXPECT_THAT([&] { return AuthorizationPolicy::retryDelay(count); },
                testing::ThrowsMessage<std::invalid_argument>(testing::AllOf(
                    testing::HasSubstr("failureCount"), testing::HasSubstr("Must be positive"))));
  }
}

}  // namespace
}  // namespace kuvo
