/*
 * Keeps at most one authorized node set in memory, paired with the lease that bounds its use, and
 * decides when that set may be handed out. Storing builds a new lease from the grant, lets the
 * replaced entry's session window limit it, and saves a private copy of the nodes. Refreshing
 * swaps only the lease. In store, lookup and refresh alike, a session or entitlement mismatch
 * empties the cache, while age or lease expiry merely makes a lookup return nothing.
 */
#include "authorized_nodes_cache.h"

#include <memory>
#include <vector>

#include "authorization_policy.h"

namespace kuvo {

void AuthorizedNodesCache::store(std::int64_t nowMillis, const AuthorizedNodes& nodes,
                                 const AccountSession& session,
                                 const std::optional<TrustedDeadline>& sessionDeadline,
                                 const TrustedTime& trustedTime) {
  // The previous entry's lease still lends its session window below, even when the entry is
  // dropped here.
  std::optional<AuthorizationLease> previous;
  if (entry_) previous.emplace(entry_->lease());
  if (previous && (!previous->matchesSession(session) || nodes.userId() != session.userId() ||
                   nodes.entitlementId() != previous->entitlementId())) {
    clear();
  }

  // entry_ is replaced only at the end, so a throw here or from the next check leaves a matching
  // older entry in place.
  AuthorizationLease lease =
      AuthorizationLease::fromGrant(nodes, session, sessionDeadline, trustedTime);
  if (nowMillis < trustedTime.anchorMillis() || lease.isExpired(nowMillis) ||
      nodes.nodes().empty()) {
    throw ApiFailure("authorization_unavailable", "本次线路下载完成时授权已不可用，请重新核对。");
  }
  // Also applies when only the entitlement changed. The lease is tested again because the
  // preserved session window may already have ended although the fresh grant has not.
  if (previous && previous->matchesSession(session)) {
    lease = lease.preservingSessionFrom(*previous);
    if (lease.isExpired(nowMillis)) {
      clear();
      throw ApiFailure("authorization_unavailable", "当前登录会话的可信有效期已达到，请重新登录。");
    }
  }
  entry_.emplace(freeze(nodes), std::move(lease), nowMillis);
}

std::optional<CachedAuthorizedNodes> AuthorizedNodesCache::lookup(
    std::optional<std::string_view> entitlementId, std::int64_t nowMillis,
    const AccountSession& session) {
  if (!entry_) return std::nullopt;
  const AuthorizationLease& lease = entry_->lease();
  // A caller that names no entitlement accepts whichever one is stored.
  if (!lease.matchesSession(session) ||
      (entitlementId && *entitlementId != lease.entitlementId())) {
    clear();
    return std::nullopt;
  }
  // Tested as two comparisons so that the subtraction cannot overflow.
  if (nowMillis < entry_->storedAtMillis() ||
      nowMillis - entry_->storedAtMillis() >= maxAge_.count()) {
    // With the default limit of 86,400,000 ms, an entry stored at 1,000 is returned at 86,400,999
    // and refused from 86,401,000.
    return std::nullopt;
  }
  if (lease.isExpired(nowMillis)) return std::nullopt;
  return entry_;
}

bool AuthorizedNodesCache::refreshAuthorization(const AuthorizationGrant& grant,
                                                const AccountSession& session,
                                                const TrustedTime& trustedTime) {
  if (!entry_) return false;
  const AuthorizationLease& lease = entry_->lease();
  if (!lease.matchesSession(session) || grant.userId() != session.userId() ||
      grant.entitlementId() != lease.entitlementId()) {
    clear();
    return false;
  }
  try {
    // Keeping the old storage time means a renewed grant does not restart the age limit.
    entry_ = CachedAuthorizedNodes(entry_->authorizedNodes(), lease.withGrant(grant, trustedTime),
                                   entry_->storedAtMillis());
  } catch (const ApiFailure&) {
    clear();
    throw;
  }
  return true;
}

void AuthorizedNodesCache::handleFailure(const ApiFailure& failure) {
  if (!AuthorizationPolicy::canUseCacheAfter(failure)) clear();
}

void AuthorizedNodesCache::clear() {
  entry_.reset();
}

AuthorizedNodes AuthorizedNodesCache::freeze(const AuthorizedNodes& nodes) {
  std::vector<ProxyNode> copies;
  copies.reserve(nodes.nodes().size());
  for (const ProxyNode& node : nodes.nodes()) {
    // Json's copy is deep; held as const, no level of it can be changed afterwards.
    copies.emplace_back(node.tag(), node.type(), std::make_shared<const Json>(node.outbound()));
  }
  return AuthorizedNodes(nodes.userId(), nodes.entitlementId(), nodes.expiresAt(),
                         nodes.observedAt(), std::move(copies));
}

}  // namespace kuvo
