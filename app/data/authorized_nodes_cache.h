#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "api_failure.h"
#include "models.h"
#include "trusted_time.h"

namespace kuvo {

// One cache entry: the stored copy of a node set and the lease that bounds its use.
class CachedAuthorizedNodes {
 public:
  CachedAuthorizedNodes(AuthorizedNodes authorizedNodes, AuthorizationLease lease,
                        std::int64_t storedAtMillis)
      : authorizedNodes_(std::move(authorizedNodes)),
        lease_(std::move(lease)),
        storedAtMillis_(storedAtMillis) {}

  [[nodiscard]] const AuthorizedNodes& authorizedNodes() const { return authorizedNodes_; }
  [[nodiscard]] const AuthorizationLease& lease() const { return lease_; }
  [[nodiscard]] std::int64_t storedAtMillis() const { return storedAtMillis_; }

 private:
  AuthorizedNodes authorizedNodes_;
  AuthorizationLease lease_;
  std::int64_t storedAtMillis_;
};

// The one most recent node list the service authorized for the current session, in memory
// only, so that a connection can still be made while the service is temporarily unreachable.
class AuthorizedNodesCache {
 public:
  static constexpr std::chrono::milliseconds kDefaultMaxAge = std::chrono::hours(24);

  explicit AuthorizedNodesCache(std::chrono::milliseconds maxAge = kDefaultMaxAge)
      : maxAge_(maxAge) {}

  [[nodiscard]] std::chrono::milliseconds maxAge() const { return maxAge_; }

  // Throws the lease's ApiFailure, or authorization_unavailable when the authorization no
  // longer holds at nowMillis.
  void store(std::int64_t nowMillis, const AuthorizedNodes& nodes, const AccountSession& session,
             const std::optional<TrustedDeadline>& sessionDeadline, const TrustedTime& trustedTime);
  // Never extends an entry: one too old or under an expired lease is kept but not handed out.
  [[nodiscard]] std::optional<CachedAuthorizedNodes> lookup(
      std::optional<std::string_view> entitlementId, std::int64_t nowMillis,
      const AccountSession& session);
  // False when there was no usable entry (the cache is then empty); rethrows a failed
  // renewal after emptying the cache.
  [[nodiscard]] bool refreshAuthorization(const AuthorizationGrant& grant,
                                          const AccountSession& session,
                                          const TrustedTime& trustedTime);
  void handleFailure(const ApiFailure& failure);
  void clear();

 private:
  // A copy that shares nothing with the downloaded set, so later changes to it cannot reach
  // the cache.
  [[nodiscard]] static AuthorizedNodes freeze(const AuthorizedNodes& nodes);

  std::chrono::milliseconds maxAge_;
  std::optional<CachedAuthorizedNodes> entry_;
};

}  // namespace kuvo
