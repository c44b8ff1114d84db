/*
 * Fixes the exact texts users see for failures and the exact form in which a login is stored.
 * failureText adds the request name, stage and duration to a service failure, and nativeMessage
 * turns a host error code into a sentence. savedSessionText and readSavedSession are tested as a
 * pair: what the first writes, the second must read back unchanged. The reader must also refuse
 * whatever is incomplete or could not be used later.
 */
#include <string>

#include <gtest/gtest.h>

#include "controller/failure_texts.h"
#include "controller/saved_session.h"
#include "data/utc_time.h"

namespace kuvo {
namespace {

// The part in brackets needs three things together: a transport code, a stage and a duration. So
// http_429 gets none although both values are present. The request name in front depends on
// nothing else. Milliseconds round up to whole seconds: 15,001 gives 16, 15,000 gives 15, 2,500
// gives 3, 1 gives 1 and 0 stays 0.
TEST(FailureTextTest, AddsRequestStageAndWholeSecondsOnlyForTransportFailures) {
  const struct {
    const char* code;
    std::optional<std::string> operation;
    std::optional<std::string> stage;
    std::optional<std::int64_t> elapsed;
    const char* text;
  } cases[] = {
      {"request_timeout", "登录", "等待服务响应", 15'001, "登录：超时。（等待服务响应，16 秒）"},
      {"request_timeout", "登录", "等待服务响应", 15'000, "登录：超时。（等待服务响应，15 秒）"},
      {"network_unavailable", std::nullopt, "建立连接", 1, "超时。（建立连接，1 秒）"},
      {"tls_failed", "线路授权", "建立连接", 0, "线路授权：超时。（建立连接，0 秒）"},
      {"http_failed", "登录", "读取响应", 2'500, "登录：超时。（读取响应，3 秒）"},
      {"http_429", "登录", "等待服务响应", 15'001, "登录：超时。"},
      {"request_timeout", "登录", std::nullopt, 15'001, "登录：超时。"},
      {"request_timeout", "登录", "等待服务响应", std::nullopt, "登录：超时。"},
      {"request_timeout", std::nullopt, std::nullopt, std::nullopt, "超时。"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    const ApiFailure failure(
        row.code, "超时。",
        {.operation = row.operation, .stage = row.stage, .elapsedMilliseconds = row.elapsed});
    EXPECT_EQ(failureText(failure), row.text);
  }
}

// The code picks the sentence, and the sentence decides whether the system error number is shown.
// The 98 of controller_port_in_use and the 13 of storage_unavailable are dropped, while
// core_start_failed shows its number when it has one. Outside Windows, number 2 of that code means
// the file was not found and selects a longer text with the expected location. Codes such as
// session_save_failed get the general sentence, and a negative number is kept.
TEST(NativeMessageTest, PicksTheTextByCodeAndNeverShowsTheHostsMessage) {
  const struct {
    const char* code;
    std::optional<std::int64_t> details;
    const char* text;
  } cases[] = {
      {"controller_port_in_use", 98, "本地控制端口连续被占用，请稍后重新连接。"},
#ifdef _WIN32
      {"core_start_failed", 2,
       "无法启动代理内核（Windows 错误 2），请确认完整解压并以管理员身份运行。"},
#else
      // A missing core: where to put which version.
      {"core_start_failed", 2,
       "未找到代理内核（系统错误 2）。请将 sing-box 1.14.3 放到程序目录下的 "
       "runtime/sing-box/sing-box（软件包安装时为 /usr/lib/kuvo/runtime/sing-box/sing-box），"
       "然后重新连接。"},
      {"core_start_failed", 13,
       "无法启动代理内核（系统错误 13），请确认完整解压并以管理员身份运行。"},
#endif
      {"core_start_failed", std::nullopt, "无法启动代理内核，请确认完整解压并以管理员身份运行。"},
      {"core_in_use_elsewhere", std::nullopt,
       "本机另一个 kuvo 连接正在使用代理内核，请等对方断开后再连接。"},
      {"helper_unavailable", 111,
       "无法连接 kuvo-helper 服务（系统错误 111）。请确认该服务正在运行，且当前用户已加入 kuvo "
       "用户组并重新登录。"},
      {"clock_unavailable", std::nullopt, "无法读取系统经过时间，请重新启动客户端。"},
      {"storage_unavailable", 13, "无法准备本机运行目录，请检查文件权限。"},
      {"core_stop_unconfirmed", std::nullopt,
       "未能确认内核已停止，请从托盘/设置退出客户端后检查网络恢复。"},
      {"session_save_failed", -5, "客户端本机操作失败（系统错误 -5），请保留此提示。"},
      {"bootstrap_failed", std::nullopt, "客户端本机操作失败，请保留此提示。"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.code);
    // The whole text is compared, so no piece of the host's own message can slip in.
    EXPECT_EQ(nativeMessage(HostError(row.code, "host says secret things", row.details)), row.text);
  }
}

// The expiry has three decimals unless the microseconds below a millisecond are set: 123,000 gives
// .123, 123,456 gives .123456 and 0 gives .000.
TEST(SavedSessionTest, WritesTheFourMembersInOrderWithMicrosecondsOnlyWhenSet) {
  const struct {
    std::int64_t micros;
    const char* expiresAt;
  } cases[] = {
      {1'767'268'800'123'000, "2026-01-01T12:00:00.123Z"},
      {1'767'268'800'123'456, "2026-01-01T12:00:00.123456Z"},
      {1'767'268'800'000'000, "2026-01-01T12:00:00.000Z"},
  };
  for (const auto& row : cases) {
    // The quote inside the token must be escaped in the stored text and come back as a plain
    // quote.
    const AccountSession session("tok\"en", "user-1", "a@example.com",
                                 UtcTime::fromMicros(row.micros));
    const std::string text = savedSessionText(session);
    EXPECT_EQ(text,
              std::string(
                  R"({"token":"tok\"en","userId":"user-1","email":"a@example.com","expiresAt":")") +
                  row.expiresAt + "\"}");
    const auto restored = readSavedSession(text);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->token(), "tok\"en");
    EXPECT_EQ(restored->expiresAt(), session.expiresAt());
  }
}

// Whatever expiry the service stated is saved so that the next start reads it back: a
// login that cannot be restored would be deleted.
TEST(SavedSessionTest, EveryExpiryTheServiceCanStateSurvivesTheRoundTrip) {
  // These sit at the edges of the format. The second is half past midnight in year 10000 once
  // moved to UTC, and the fourth falls into the year before 0000. Two have a second 60, and the
  // last has a zone without minutes.
  for (const char* stated : {
           "2026-01-01T12:00:00Z",
           "9999-12-31T23:30:00-01:00",
           "9999-12-31T23:59:60Z",
           "0000-01-01T00:30:00+01:00",
           "2016-12-31T23:59:60.25+00",
       }) {
    SCOPED_TRACE(stated);
    const auto expiresAt = UtcTime::parseIso8601(stated);
    ASSERT_TRUE(expiresAt.has_value());
    const AccountSession session("token", "user-1", "a@example.com", *expiresAt);
    const auto restored = readSavedSession(savedSessionText(session));
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->expiresAt(), *expiresAt);
  }
}

TEST(SavedSessionTest, ReadsAnyIsoZoneAndRefusesIncompleteTexts) {
  // Eight hours ahead of UTC, 20:00 is 12:00Z. The empty email is accepted, unlike an empty token
  // or userId.
  const auto zoned = readSavedSession(
      R"({"token":"t","userId":"u","email":"","expiresAt":"2026-01-01T20:00:00+08:00"})");
  ASSERT_TRUE(zoned.has_value());
  EXPECT_EQ(zoned->expiresAt().toIso8601(), "2026-01-01T12:00:00.000Z");
  EXPECT_FALSE(readSavedSession(R"({"token":"t","userId":"u","email":"e","expiresAt":null})"));
  EXPECT_FALSE(
      readSavedSession(R"({"token":"t","userId":"u","email":"e","expiresAt":"2026-01-01"})"));
  EXPECT_FALSE(readSavedSession(""));
  // A zero byte would end the text for the parser, with anything after it ignored.
  EXPECT_FALSE(readSavedSession(
      std::string(R"({"token":"t","userId":"u","email":"e","expiresAt":"2026-01-01T00:00:00Z"})") +
      std::string("\0junk", 5)));
  // The token goes into a header line; a saved file must not be able to add lines to it.
  for (const char* token : {"t\\r\\nx-forged: 1", "t\\u0000", "t\\u007f", "\\t"}) {
    SCOPED_TRACE(token);
    // The doubled backslashes leave JSON escapes in the text, so the JSON itself is valid. The
    // refusal has to come from the decoded character: a line break, a zero byte, a delete or a
    // tab.
    EXPECT_FALSE(
        readSavedSession(std::string(R"({"token":")") + token +
                         R"(","userId":"u","email":"e","expiresAt":"2026-01-01T00:00:00Z"})"));
  }
}

}  // namespace
}  // namespace kuvo
