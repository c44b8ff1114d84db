#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json.h"
#include "models.h"

// The pure half of the node download: the accepted form of the subscription address and the
// rules that decide which outbounds can stand alone in the core configuration.
namespace kuvo {

// The address in the one form the service issues, rewritten to its sing-box form on the
// configured authority. Throws subscription_url_invalid for anything else.
[[nodiscard]] std::string singboxSubscription(std::string_view address,
                                              std::string_view subscriptionAuthority);

// Whether any member at any depth names a file or program on this machine.
[[nodiscard]] bool containsLocalOption(const Json& value);

// One outbound by the rules above: nullopt for an element that is no line of its own (a
// routing type, or no server); throws the subscription failure a broken rule names.
[[nodiscard]] std::optional<ProxyNode> readStandaloneOutbound(const Json& element);

// The usable nodes of a decoded subscription object, in order, under the grant's identity.
// Any broken rule fails the whole list.
[[nodiscard]] AuthorizedNodes readSubscriptionNodes(const Json& subscription,
                                                    const AuthorizationGrant& grant);
// The same, taking the nodes' outbounds out of a subscription nobody needs afterwards.
[[nodiscard]] AuthorizedNodes readSubscriptionNodes(Json&& subscription,
                                                    const AuthorizationGrant& grant);

}  // namespace kuvo
