#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api_failure.h"

// Every failure the request layer of the service client raises, classified in one place.
namespace kuvo::request_failures {

// The stages a request passes, in order; a failure names the one it happened in.
inline constexpr std::string_view kConnecting = "连接服务";
inline constexpr std::string_view kWaiting = "等待服务响应";
inline constexpr std::string_view kReceiving = "接收响应内容";

[[nodiscard]] ApiFailure redirectRefused();
[[nodiscard]] ApiFailure responseTooLarge();
[[nodiscard]] ApiFailure requestTimeout();
[[nodiscard]] ApiFailure tlsFailed();
[[nodiscard]] ApiFailure networkUnavailable();
[[nodiscard]] ApiFailure httpFailed();
[[nodiscard]] ApiFailure requestTooLong();

// The failure of a reply whose status is outside 200–399.
[[nodiscard]] ApiFailure serverFailure(int status, std::string_view body,
                                       std::optional<std::string_view> retryAfter,
                                       std::optional<std::string_view> replyDate,
                                       bool subscription);

// Whole seconds from a retry-after header: delta-seconds, or an HTTP-date against the reply's
// own date header.
[[nodiscard]] std::optional<std::int64_t> retryAfterSeconds(
    std::optional<std::string_view> header, std::optional<std::string_view> replyDate);

// The failure with the request's name, stage and elapsed time added.
[[nodiscard]] ApiFailure described(const ApiFailure& failure, std::string_view operation,
                                   std::string_view stage, std::int64_t elapsedMilliseconds);

// The name a failure gives its request, looked up by endpoint path.
[[nodiscard]] std::string operationName(std::string_view path);

}  // namespace kuvo::request_failures
