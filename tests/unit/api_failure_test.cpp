/*
 * Checks ApiFailure, the exception for a failed API request: how its code alone decides whether
 * the session is invalid and whether the refusal is final, how message and code form its text, and
 * how optional details are kept. The objects are built directly, so no request is made.
 */
#include "data/api_failure.h"

#include <gtest/gtest.h>

namespace kuvo {
namespace {

TEST(ApiFailureTest, ClassifiesSessionAndDenialCodes) {
  struct Case {
    const char* code;
    bool invalidSession;
    bool definitiveDenial;
  };
  // In this table each code that invalidates the session is also a definitive denial, but not the
  // reverse. Codes are matched with their case: "Login_Required" is neither.
  const Case cases[] = {
      {"login_required", true, true},
      {"session_expired", true, true},
      {"service_not_ready", false, true},
      {"entitlement_not_found", false, true},
      {"entitlement_expired", false, true},
      {"entitlement_revoked", false, true},
      {"quota_exhausted", false, true},
      {"marzban_account_disappeared", false, true},
      {"marzban_ownership_conflict", false, true},
      {"marzban_rules_drift", false, true},
      {"marzban_target_changed", false, true},
      // Classified as a denial by the policy, not by the failure itself.
      {"authorization_changed", false, false},
      // A 401 of the account API is turned into login_required before the failure is built.
      {"http_401", false, false},
      {"Login_Required", false, false},
      {"request_timeout", false, false},
      {"marzban_unreachable", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const ApiFailure failure(c.code, "message");
    EXPECT_EQ(failure.invalidSession(), c.invalidSession);
    EXPECT_EQ(failure.definitiveDenial(), c.definitiveDenial);
  }
}

// text() and what() must agree, so a handler that knows just std::exception still gets the code.
TEST(ApiFailureTest, TextIsMessageThenCodeInParentheses) {
  const ApiFailure failure("request_timeout", "请求超时，请稍后重试。");
  EXPECT_EQ(failure.text(), "请求超时，请稍后重试。 (request_timeout)");
  EXPECT_STREQ(failure.what(), "请求超时，请稍后重试。 (request_timeout)");
}

TEST(ApiFailureTest, KeepsOptionalFieldsOnlyWhenGiven) {
  const ApiFailure bare("response_invalid", "m");
  EXPECT_FALSE(bare.statusCode());
  EXPECT_FALSE(bare.retryAfterSeconds());
  EXPECT_FALSE(bare.operation());
  EXPECT_FALSE(bare.stage());
  EXPECT_FALSE(bare.elapsedMilliseconds());

  // A retry delay of 0 is a given value: it must compare equal to 0, which an empty optional would
  // not.
  const ApiFailure full("http_503", "m",
                        {.statusCode = 503,
                         .retryAfterSeconds = 0,
                         .operation = "登录账户",
                         .stage = "等待服务响应",
                         .elapsedMilliseconds = 1234});
  EXPECT_EQ(full.statusCode(), 503);
  EXPECT_EQ(full.retryAfterSeconds(), 0);
  EXPECT_EQ(full.operation(), "登录账户");
  EXPECT_EQ(full.stage(), "等待服务响应");
  EXPECT_EQ(full.elapsedMilliseconds(), 1234);
}

}  // namespace
}  // namespace kuvo
