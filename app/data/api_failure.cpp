/*
 * Builds the failure's display text once and sorts failures by their code alone, leaving the HTTP
 * status to AuthorizationPolicy.
 */
#include "api_failure.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace kuvo {

// The text is joined from the members, since the parameters have already been moved from. It
// relies on text_ being declared after code_ and message_.
ApiFailure::ApiFailure(std::string code, std::string message, Details details)
    : code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)),
      text_(message_ + " (" + code_ + ")") {}

bool ApiFailure::invalidSession() const {
  return code_ == "login_required" || code_ == "session_expired";
}

// AuthorizationPolicy asks this before looking at temporary codes, so a code added here also
// forbids the use of cached nodes.
bool ApiFailure::definitiveDenial() const {
  // The service's own protocol literals, compared exactly.
  static constexpr std::array<std::string_view, 9> kDenials = {
      "service_not_ready",          "entitlement_not_found", "entitlement_expired",
      "entitlement_revoked",        "quota_exhausted",       "marzban_account_disappeared",
      "marzban_ownership_conflict", "marzban_rules_drift",   "marzban_target_changed",
  };
  return invalidSession() || std::ranges::find(kDenials, code_) != kDenials.end();
}

}  // namespace kuvo
