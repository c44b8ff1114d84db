#pragma once

#include <string_view>

#include "json.h"
#include "models.h"

// The readers of the desktop API's account replies, kept apart from the requests so that they
// can be read without a network. Each throws responseInvalid() (reply_readers.h) when a rule is
// broken.
namespace kuvo::reply {

// The reply of auth/login.
[[nodiscard]] AccountSession readSession(const Json& reply);

// The reply of me and of me/service/refresh.
[[nodiscard]] AccountProfile readProfile(const Json& reply);

// The reply of me/subscription, its address rewritten for the subscription authority; an
// address of another form fails with subscription_url_invalid.
[[nodiscard]] AuthorizationGrant readGrant(const Json& reply,
                                           std::string_view subscriptionAuthority);

}  // namespace kuvo::reply
