#pragma once

#include <chrono>
#include <iosfwd>
#include <string_view>

#include "api_failure.h"

namespace kuvo {

enum class AuthorizationFailureKind {
  // The service is busy or unreachable; cached nodes remain usable.
  temporary,
  // The service decided against the session or the entitlement; nothing cached may be used.
  definitiveDenial,
  // Anything else, including replies the client cannot accept; cached nodes are dropped.
  invalidResponse,
};

// "AuthorizationFailureKind.temporary" and so on.
[[nodiscard]] std::string_view toString(AuthorizationFailureKind kind);
std::ostream& operator<<(std::ostream& out, AuthorizationFailureKind kind);

// What the client may still do after an authorization failure, and when it asks again.
class AuthorizationPolicy {
 public:
  AuthorizationPolicy() = delete;

  [[nodiscard]] static AuthorizationFailureKind classify(const ApiFailure& failure);
  [[nodiscard]] static bool canUseCacheAfter(const ApiFailure& failure);
  // Back-off before the next check after failureCount consecutive failures (at least 1, else
  // std::invalid_argument); a longer retry hint of the server wins, up to 15 minutes.
  [[nodiscard]] static std::chrono::seconds retryDelay(int failureCount,
                                                       const ApiFailure* error = nullptr);
};

}  // namespace kuvo
