/*
 * Turns the parsed account replies into model objects. Each reader checks the nested objects and
 * fields it needs and builds its result only at the end, so a broken reply ends in an exception,
 * not a half-filled object. Calls whose result is cast to void are there for their check alone.
 */
#include "account_replies.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "reply_readers.h"
#include "subscription.h"

namespace kuvo::reply {
namespace {

// A missing "current" and a null one both mean that there is no service, which is a valid answer.
// Once it is present, "usage" must be there too.
std::optional<ServiceInfo> readCurrentService(const Json& service) {
  const Json* current = member(service, "current");
  if (current == nullptr || current->is_null()) return std::nullopt;
  (void)object(*current);
  const Json* usage = member(*current, "usage");
  if (usage == nullptr) throw responseInvalid();
  (void)object(*usage);
  // The identifier is only checked, not kept; an absent one passes like a null one.
  if (const Json* entitlement = member(*current, "entitlement_id");
      entitlement != nullptr && !entitlement->is_string() && !entitlement->is_null()) {
    // Not a reply-shape failure: a service that sends this is broken in a way no text covers.
    throw std::invalid_argument("entitlement_id is neither text nor null");
  }
  std::string planName = text(*current, "plan_name");
  std::string status = text(*current, "status");
  const auto expiresAt = nullableDate(*current, "expires_at");
  const auto quotaBytes = nonNegativeInteger(*current, "quota_bytes");
  const auto usedBytes = nonNegativeInteger(*usage, "used_bytes");
  const auto observedAt = nullableDate(*usage, "observed_at");
  // The constructor takes used bytes before quota bytes, the reverse of the reading order. Both
  // come from the same reader, so a swap would compile unnoticed.
  return ServiceInfo(std::move(planName), std::move(status), expiresAt, usedBytes, quotaBytes,
                     observedAt);
}

}  // namespace

AccountSession readSession(const Json& reply) {
  const Json* user = member(reply, "user");
  if (user == nullptr) throw responseInvalid();
  (void)object(*user);
  std::string token = text(reply, "session_token");
  // An unsendable token fails the login here, before a session that holds it can exist.
  if (!AccountSession::isSendableToken(token)) throw responseInvalid();
  std::string userId = text(*user, "id");
  std::string email = text(*user, "email");
  const UtcTime expiresAt = date(reply, "session_expires_at");
  return AccountSession(std::move(token), std::move(userId), std::move(email), expiresAt);
}

// The email and the session expiry are not part of the profile, yet a reply in which either is
// unreadable is still refused.
AccountProfile readProfile(const Json& reply) {
  const Json* user = member(reply, "user");
  if (user == nullptr) throw responseInvalid();
  (void)object(*user);
  const Json* service = member(reply, "service");
  if (service == nullptr) throw responseInvalid();
  (void)object(*service);
  auto current = readCurrentService(*service);
  std::string userId = text(*user, "id");
  (void)text(*user, "email");
  (void)date(reply, "session_expires_at");
  return AccountProfile(std::move(userId), std::move(current));
}

AuthorizationGrant readGrant(const Json& reply, std::string_view subscriptionAuthority) {
  const UtcTime expiresAt = date(reply, "expires_at");
  std::string userId = text(reply, "user_id");
  std::string entitlementId = text(reply, "entitlement_id");
  const UtcTime observedAt = date(reply, "observed_at");
  const std::string address = text(reply, "subscription_url");
  // The address is rewritten last, so a bad field elsewhere in the reply is reported before a bad
  // address.
  return AuthorizationGrant(std::move(userId), std::move(entitlementId), expiresAt, observedAt,
                            singboxSubscription(address, subscriptionAuthority));
}

}  // namespace kuvo::reply
