/*
 * Turns what went wrong with a request into an ApiFailure holding a fixed code and a Chinese
 * message. Some failures have a builder of their own, while serverFailure() picks a code from the
 * status and the error body, looks its message up in a table, and attaches the wait that
 * retryAfterSeconds() works out. described() rebuilds a finished failure with the request's
 * operation, stage and elapsed time, and operationName() supplies a text for the operation.
 * Nothing here keeps state between calls.
 */
#include "request_failures.h"

#include <array>
#include <charconv>
#include <limits>

#include "http_date.h"
#include "reply_readers.h"

namespace kuvo::request_failures {
namespace {

// Both tables use this pair. In kOperations, code holds an endpoint path and message holds the
// name shown for it.
struct CodeMessage {
  std::string_view code;
  std::string_view message;
};

// The service's own codes, matched exactly whatever the HTTP status.
constexpr std::array<CodeMessage, 17> kServerMessages = {{
    {"invalid_credentials", "邮箱或密码错误。"},
    {"login_required", "登录已失效，请重新登录。"},
    {"invalid_request", "请求内容不符合接口要求。"},
    {"service_not_ready", "套餐暂未就绪、已到期或额度已用尽，请查看账户状态。"},
    {"auth_rate_limited", "请求过于频繁，请稍后再试。"},
    {"auth_busy", "登录服务繁忙，请稍后重试。"},
    {"sync_busy", "套餐正在同步，请稍后重试。"},
    {"marzban_unreachable", "线路授权服务暂时不可达，请稍后重试。"},
    {"marzban_mapping_missing", "套餐线路尚未开通，请稍后刷新。"},
    {"marzban_disabled", "线路授权服务暂时未启用。"},
    {"marzban_account_disappeared", "当前账户线路已失效，请联系支持。"},
    {"marzban_ownership_conflict", "账户线路授权不一致，请联系支持。"},
    {"marzban_rules_drift", "账户线路配置不一致，请联系支持。"},
    {"desktop_subscription_invalid", "服务返回的授权订阅地址无效。"},
    {"database_unavailable", "账户服务暂时不可用，请稍后重试。"},
    {"desktop_schema_upgrade_required", "账户服务需要更新，请联系支持。"},
    {"customer_auth_unconfigured", "账户服务尚未配置完成。"},
}};

constexpr std::array<CodeMessage, 5> kOperations = {{
    {"auth/login", "登录账户"},
    {"auth/logout", "退出账户"},
    {"me", "读取套餐信息"},
    {"me/service/refresh", "同步套餐用量"},
    {"me/subscription", "核对线路授权"},
}};

// ^[a-z][a-z0-9_]{0,79}$
bool isServiceCode(std::string_view code) {
  // The empty check must stay first, since code[0] is read after it. The limit of 80 is the
  // leading letter plus the 79 characters the pattern allows after it.
  if (code.empty() || code.size() > 80 || code[0] < 'a' || code[0] > 'z') return false;
  for (const char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::optional<std::string> codeFromErrorBody(std::string_view body) {
  try {
    // decode() accepts nothing but an object, so "error" can be looked up at once, whereas the
    // nested value needs its own is_object() check before the next lookup.
    const Json reply = reply::decode(body);
    const Json* error = reply::member(reply, "error");
    if (error == nullptr || !error->is_object()) return std::nullopt;
    const Json* code = reply::member(*error, "code");
    if (code == nullptr || !code->is_string()) return std::nullopt;
    const auto& text = code->get_ref<const std::string&>();
    if (!isServiceCode(text)) return std::nullopt;
    // text refers into reply, which is destroyed on leaving the block, so the return value has to
    // be a copy.
    return text;
  } catch (const ApiFailure&) {
    return std::nullopt;  // an error body that is not JSON says nothing more than its status
  }
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // A non-blank character is known to exist here, so the second search cannot fail. For " 12 "
  // first is 1 and the last is 2, which gives a length of 2.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A decimal integer; one too long for 64 bits saturates, since "wait very long" is still what
// the server said.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  text = trimmed(text);
  // from_chars accepts a leading minus but not a plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars moves end past all the digits even when the value overflows, so this test comes
  // first: "12s" or a date is rejected, and an overlong number goes on to saturate.
  if (text.empty() || end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    return text.starts_with('-') ? std::numeric_limits<std::int64_t>::min()
                                 : std::numeric_limits<std::int64_t>::max();
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

ApiFailure redirectRefused() {
  return ApiFailure("redirect_refused", "服务返回了意外跳转，请保留此提示。");
}
ApiFailure responseTooLarge() {
  return ApiFailure("response_too_large", "服务返回的内容过大，请保留此提示。");
}
ApiFailure requestTimeout() {
  return ApiFailure("request_timeout", "请求超时，请稍后重试。");
}
ApiFailure tlsFailed() {
  return ApiFailure("tls_failed", "HTTPS 安全连接失败，请检查系统时间和网络。");
}
ApiFailure networkUnavailable() {
  return ApiFailure("network_unavailable", "暂时无法访问服务，请检查网络后重试。");
}
ApiFailure httpFailed() {
  return ApiFailure("http_failed", "服务连接中断，请重试。");
}
// Shares its code with an entry of kServerMessages but has a message of its own, so the code alone
// does not tell the two apart.
ApiFailure requestTooLong() {
  return ApiFailure("invalid_request", "输入内容过长，请检查邮箱和密码。");
}

ApiFailure serverFailure(int status, std::string_view body,
                         std::optional<std::string_view> retryAfter,
                         std::optional<std::string_view> replyDate, bool subscription) {
  // The fallback code, such as "http_503". It stands for a subscription download, whose body is
  // not searched for a code, and for a body without a well-formed one.
  std::string code = "http_" + std::to_string(status);
  if (!subscription) {
    if (auto serviceCode = codeFromErrorBody(body)) code = std::move(*serviceCode);
    // A 401 means the login has lapsed whatever the body says, except when the body reports wrong
    // credentials: 401 with "invalid_request" becomes "login_required".
    if (status == 401 && code != "invalid_credentials") code = "login_required";
  }

  std::string message;
  for (const CodeMessage& known : kServerMessages) {
    if (known.code == code) message = known.message;
  }
  // A well-formed code that the table lacks is kept in the failure, and just its message falls
  // back to this general one with the status.
  if (message.empty()) {
    message = subscription ? "订阅下载失败（HTTP " + std::to_string(status) + "），请刷新线路。"
                           : "账户请求失败（HTTP " + std::to_string(status) + "），请稍后重试。";
  }
  return ApiFailure(
      std::move(code), std::move(message),
      {.statusCode = status, .retryAfterSeconds = retryAfterSeconds(retryAfter, replyDate)});
}

std::optional<std::int64_t> retryAfterSeconds(std::optional<std::string_view> header,
                                              std::optional<std::string_view> replyDate) {
  if (const auto seconds = parseInteger(header.value_or(""))) {
    // A negative number ends the search here and is not tried as a date.
    if (*seconds < 0) return std::nullopt;
    return seconds;
  }
  if (!header || !replyDate) return std::nullopt;
  const auto retryAt = parseHttpDate(trimmed(*header));
  const auto answeredAt = parseHttpDate(trimmed(*replyDate));
  if (!retryAt || !answeredAt) return std::nullopt;
  // Both times come from the server, so a wrong clock on this device does not change the wait.
  const std::int64_t millis = (retryAt->micros() - answeredAt->micros()) / 1000;
  if (millis < 1) return 0;
  // Rounds up so that a retry does not come early: 1500 ms gives 2499 / 1000 = 2 seconds, and 2000
  // ms stays 2.
  return (millis + 999) / 1000;
}

ApiFailure described(const ApiFailure& failure, std::string_view operation, std::string_view stage,
                     std::int64_t elapsedMilliseconds) {
  // Code, message, status and wait are carried over. An operation, stage or elapsed time already
  // in the failure is replaced.
  return ApiFailure(failure.code(), failure.message(),
                    {.statusCode = failure.statusCode(),
                     .retryAfterSeconds = failure.retryAfterSeconds(),
                     .operation = std::string(operation),
                     .stage = std::string(stage),
                     .elapsedMilliseconds = elapsedMilliseconds});
}

std::string operationName(std::string_view path) {
  // The path must match exactly, without a leading slash. Any other path gets the general name
  // below.
  for (const CodeMessage& known : kOperations) {
    if (known.code == path) return std::string(known.message);
  }
  return "账户请求";
}

}  // namespace kuvo::request_failures
