#include "authorization_policy.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <stdexcept>
#include <string>

namespace kuvo {

std::string_view toString(AuthorizationFailureKind kind) {
  switch (kind) {
    case AuthorizationFailureKind::temporary:
      return "AuthorizationFailureKind.temporary";
    case AuthorizationFailureKind::definitiveDenial:
      return "AuthorizationFailureKind.definitiveDenial";
    case AuthorizationFailureKind::invalidResponse:
      return "AuthorizationFailureKind.invalidResponse";
  }
  return "AuthorizationFailureKind.invalidResponse";
}

std::ostream& operator<<(std::ostream& out, AuthorizationFailureKind kind) {
  return out << toString(kind);
}

AuthorizationFailureKind AuthorizationPolicy::classify(const ApiFailure& failure) {
  // Protocol literals of the service and of the request layer, compared exactly.
  static constexpr std::array<std::string_view, 8> kTemporaryCodes = {
      "request_timeout", "network_unavailable", "http_failed",         "auth_rate_limited",
      "auth_busy",       "sync_busy",           "marzban_unreachable", "database_unavailable",
  };
  if (failure.definitiveDenial()) return AuthorizationFailureKind::definitiveDenial;
  if (failure.code() == "authorization_changed") {
    return AuthorizationFailureKind::definitiveDenial;
  }
  if (std::ranges::find(kTemporaryCodes, failure.code()) != kTemporaryCodes.end()) {
    return AuthorizationFailureKind::temporary;
  }
  if (failure.code() == "marzban_http_error" && failure.statusCode() == 503) {
    return AuthorizationFailureKind::temporary;
  }
  // A 429 that came without a usable error code of the service.
  if (failure.statusCode() == 429 && failure.code() == "http_429") {
    return AuthorizationFailureKind::temporary;
  }
  return AuthorizationFailureKind::invalidResponse;
}

bool AuthorizationPolicy::canUseCacheAfter(const ApiFailure& failure) {
  return classify(failure) == AuthorizationFailureKind::temporary;
}

std::chrono::seconds AuthorizationPolicy::retryDelay(int failureCount, const ApiFailure* error) {
  using std::chrono::minutes;
  static constexpr std::array<minutes, 5> kBaseDelays = {
      minutes(1), minutes(2), minutes(5), minutes(10), minutes(15),
  };
  if (failureCount < 1) {
    throw std::invalid_argument("Invalid value (failureCount): " + std::to_string(failureCount) +
                                ". Must be positive");
  }
  const auto index =
      std::min<std::size_t>(static_cast<std::size_t>(failureCount) - 1, kBaseDelays.size() - 1);
  const std::chrono::seconds base = kBaseDelays[index];
  // A longer hint of the server wins, but only up to the longest back-off: a check that waits
  // days (or an interval no timer can hold) would never notice a revoked plan.
  const std::chrono::seconds longest = kBaseDelays.back();
  if (error != nullptr && error->retryAfterSeconds() &&
      *error->retryAfterSeconds() > base.count()) {
    return std::chrono::seconds(
        std::min<std::int64_t>(*error->retryAfterSeconds(), longest.count()));
  }
  return base;
}

}  // namespace kuvo
