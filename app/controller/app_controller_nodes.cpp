// The node list and the authorization upkeep: every deadline is a window on the host's
// monotonic clock derived from the server's time, never the local wall clock.
#include <utility>

#include "app_controller.h"
#include "channel/channel_names.h"
#include "controller/failure_texts.h"
#include "data/authorization_policy.h"

namespace kuvo {

bool AppController::sameSession(const AccountSession& session) const {
  return session_ && session_->sameSessionAs(session);
}

// Both halves are needed: connect and disconnect raise the generation but keep the session, while
// forgetSession changes the session without raising the connection generation.
bool AppController::currentConnection(std::int64_t generation,
                                      const AccountSession& session) const {
  return generation == connectionGeneration_ && sameSession(session);
}

// The clock that lease deadlines are compared with. A reply that holds no integer becomes a
// HostError, so no deadline is judged without a reading.
QCoro::Task<std::int64_t> AppController::nowMilliseconds() {
  const channel::ChannelValue reply =
      co_await callNative(std::string(channel::method::kMonotonicMillis));
  const std::optional<std::int64_t> millis = reply.asInteger();
  if (!millis) throw HostError("clock_unavailable", "no monotonic clock reading");
  co_return *millis;
}

// Throws unless both deadlines are open at nowMillis. The session is tested first, so when both
// have passed the user is told to log in again. The cache is emptied before throwing, which keeps
// a later connect from falling back to nodes whose authorization has ended.
void AppController::requireValidLease(const AuthorizationLease& lease, std::int64_t nowMillis) {
  if (!lease.sessionDeadline().isOpenAt(nowMillis)) {
    nodesCache_.clear();
    throw ApiFailure("session_expired", "已确认的登录会话期限已到，请重新登录。");
  }
  if (!lease.entitlementDeadline().isOpenAt(nowMillis)) {
    nodesCache_.clear();
    throw ApiFailure("entitlement_expired", "服务器已确认的本期线路授权已到期，请刷新套餐后重连。");
  }
}

void AppController::setAuthorizationLease(std::optional<AuthorizationLease> lease) {
  authorizationLease_ = std::move(lease);
  // Raised for a cleared lease as well as for a new one, so acceptAuthorization can tell after its
  // awaits whether its own lease is still the current one.
  ++authorizationLeaseSerial_;
}

// Turns a server grant into the current lease, passes it on to the node cache and applies it to a
// running connection. Callers must check afterwards that they are still current, because this can
// disconnect when the entitlement has changed.
QCoro::Task<AuthorizationLease> AppController::acceptAuthorization(AccountSession session,
                                                                   AuthorizationGrant grant,
                                                                   TrustedTime trustedTime) {
  // Checked before the lease is touched, so a grant for another user cannot replace the current
  // one.
  if (grant.userId() != session.userId()) {
    nodesCache_.clear();
    throw ApiFailure("response_identity_mismatch", "线路授权响应与当前账户不一致，请重新核对。");
  }
  const std::optional<AuthorizationLease> previous = authorizationLease_;
  const bool sameHolder = previous && previous->matchesSession(session);
  // There are three cases. With the same session and entitlement, the previous lease is extended
  // with the grant. With the same session but a new entitlement, say A followed by B, a new lease
  // is built that carries over the known session deadline. With a different session or no earlier
  // lease, nothing is carried over.
  AuthorizationLease renewed =
      sameHolder && previous->entitlementId() == grant.entitlementId()
          ? previous->withGrant(grant, trustedTime)
          : AuthorizationLease::fromGrant(
                grant, session,
                sameHolder ? std::optional<TrustedDeadline>(previous->sessionDeadline())
                           : std::nullopt,
                trustedTime);
  setAuthorizationLease(renewed);
  const std::uint64_t accepted = authorizationLeaseSerial_;
  (void)nodesCache_.refreshAuthorization(grant, session, trustedTime);

  if (phase_ == CorePhase::connected && connectionLease_) {
    // The running core was started under the old entitlement, so a changed one ends the
    // connection. With the same entitlement, only the lease is swapped and the core keeps running.
    if (connectionLease_->entitlementId() != grant.entitlementId()) {
      nodesCache_.clear();
      // Set before the disconnect and still there after a confirmed stop, because clearRuntime
      // withdraws only its own two notices.
      cleanupWarning_ = "套餐权益已变化，请重新连接以使用当前授权。";
      co_await disconnect();
    } else {
      connectionLease_ = renewed;
    }
  }

  const std::int64_t now = co_await nowMilliseconds();
  // A logout or a newer grant during the awaits makes this lease outdated. The check and the
  // timestamp are then skipped, so an old lease cannot clear the cache of its successor.
  if (sameSession(session) && authorizationLeaseSerial_ == accepted) {
    requireValidLease(renewed, now);
    authorizationCheckedAt_ = grant.observedAt();
  }
  co_return renewed;
}

// Authorizes, downloads the nodes and stores them. An empty result means the caller was
// superseded; failures are thrown. connect passes its generation, while refreshNodes leaves it out
// and is tied only to the session, so a disconnect does not void its download.
QCoro::Task<std::optional<OnlineNodes>> AppController::fetchOnlineNodes(
    AccountSession session, std::optional<std::int64_t> generation) {
  const auto stale = [this, &session, &generation] {
    return !sameSession(session) || (generation && *generation != connectionGeneration_);
  };
  if (stale()) co_return std::nullopt;
  DesktopApi::MonotonicClock clock = [this] { return nowMilliseconds(); };
  const TimedAuthorization authorization =
      co_await api_->authorizationTimed(session.token(), std::move(clock));
  if (stale()) co_return std::nullopt;
  const AuthorizationLease lease =
      co_await acceptAuthorization(session, authorization.grant(), authorization.trustedTime());
  if (stale()) co_return std::nullopt;
  AuthorizedNodes downloaded = co_await api_->downloadNodes(authorization.grant());
  // Read after the download, because the lease may have run out while it was in progress. Nodes
  // reach the cache only after passing this check.
  const std::int64_t now = co_await nowMilliseconds();
  if (stale()) co_return std::nullopt;
  requireValidLease(lease, now);
  nodesCache_.store(now, downloaded, session, lease.sessionDeadline(), authorization.trustedTime());
  nodesDownloadedAt_ = UtcTime::now();
  nodesMessage_.reset();
  co_return OnlineNodes{std::move(downloaded), lease};
}

// Keeps the wanted node if it is still listed and otherwise takes the first. With nodes a and b, a
// wanted b stays b, a wanted c becomes a, and an empty list clears the choice. An explicit
// preference that is not listed goes to the first node, not back to preferredTag_.
void AppController::setNodes(std::vector<ProxyNode> nodes,
                             const std::optional<std::string>& preferred) {
  nodes_ = std::move(nodes);
  std::optional<std::string> wanted = preferred ? preferred : preferredTag_;
  bool present = false;
  for (const ProxyNode& node : nodes_) {
    if (wanted && node.tag() == *wanted) present = true;
  }
  if (!present) wanted = nodes_.empty() ? std::nullopt : std::optional(nodes_.front().tag());
  preferredTag_ = std::move(wanted);
}

void AppController::selectNode(const std::string& tag) {
  // The choice is frozen while a core may be running, so it cannot drift from the node that core
  // was started with. An unknown tag is ignored without a notification.
  if (phase_ == CorePhase::connecting || phase_ == CorePhase::disconnecting ||
      phase_ == CorePhase::connected || stopUnconfirmed_)
    return;
  for (const ProxyNode& node : nodes_) {
    if (node.tag() != tag) continue;
    preferredTag_ = tag;
    emit changed();
    return;
  }
}

QCoro::Task<void> AppController::refreshNodes() {
  const std::int64_t generation = sessionGeneration_;
  if (!session_ || nodesLoading_ || phase_ == CorePhase::connecting ||
      phase_ == CorePhase::disconnecting)
    co_return;
  const AccountSession session = *session_;
  nodesLoading_ = true;
  nodesMessage_.reset();
  emit changed();

  std::optional<ApiFailure> apiFailure;
  std::optional<HostError> hostError;
  bool otherFailure = false;
  try {
    std::optional<OnlineNodes> online = co_await fetchOnlineNodes(session);
    if (online && sameSession(session)) {
      // The running core keeps its old configuration, so when connected the user is only told that
      // a reconnect is needed.
      setNodes(online->nodes.nodes());
      if (phase_ == CorePhase::connected)
        cleanupWarning_ = "线路列表已更新，重新连接后使用新配置。";
    }
  } catch (const ApiFailure& failure) {
    apiFailure = failure;
  } catch (const HostError& error) {
    hostError = error;
  } catch (...) {
    otherFailure = true;
  }
  if (apiFailure && sameSession(session)) {
    co_await handleFailure(*apiFailure, true);
    // handleFailure may have ended the session, and the message must not show up under a
    // logged-out or different account.
    if (sameSession(session)) nodesMessage_ = failureText(*apiFailure);
  } else if (hostError && sameSession(session)) {
    nodesMessage_ = nativeMessage(*hostError);
  } else if (otherFailure && sameSession(session)) {
    nodesMessage_ = "线路刷新失败，请稍后重试。";
  }
  // forgetSession has already reset the flag and raised the session generation. Without this
  // check, a late finish could clear the flag of a refresh that belongs to the next session.
  if (sessionGeneration_ == generation) nodesLoading_ = false;
  emit changed();
}

std::chrono::seconds AppController::normalAuthorizationDelay() {
  return kAuthorizationBaseDelay + std::chrono::seconds(uniform_(0, kAuthorizationJitterSeconds));
}

void AppController::scheduleAuthorization(std::chrono::milliseconds delay) {
  // Dropping the old timer first leaves at most one check pending, and none at all outside the
  // connected phase.
  authorizationTimer_.reset();
  if (phase_ != CorePhase::connected) return;
  authorizationTimer_ = timers_->startOneShot(delay, [this] { start(checkAuthorization()); });
}

// One round of authorization upkeep. While the connection lasts, a round ends by scheduling the
// next one; once it is gone, no timer is set and the chain stops.
QCoro::Task<void> AppController::checkAuthorization() {
  const std::int64_t generation = connectionGeneration_;
  if (!session_ || !connectionLease_ || phase_ != CorePhase::connected) co_return;
  const AccountSession session = *session_;
  if (checkingAuthorization_ || nodesLoading_) {
    // A busy moment postpones the check rather than skipping it. The timer that led here has
    // already fired, so returning without a new one would end the upkeep.
    scheduleAuthorization(kBusyRecheckDelay);
    co_return;
  }
  // loadAccount can start this check directly, in which case the regular timer is still waiting
  // and has to be dropped.
  authorizationTimer_.reset();
  checkingAuthorization_ = true;
  std::chrono::milliseconds next = normalAuthorizationDelay();

  const auto current = [this, generation, &session] {
    return currentConnection(generation, session) && phase_ == CorePhase::connected;
  };
  std::optional<ApiFailure> apiFailure;
  bool otherFailure = false;
  bool failureCurrent = false;
  if (currentConnection(generation, session)) {
    try {
      DesktopApi::MonotonicClock clock = [this] { return nowMilliseconds(); };
      const TimedAuthorization authorization =
          co_await api_->authorizationTimed(session.token(), std::move(clock));
      if (current()) {
        (void)co_await acceptAuthorization(session, authorization.grant(),
                                           authorization.trustedTime());
        // Asked again because accepting the grant disconnects when the entitlement has changed,
        // and the failure count and profile then no longer belong to this connection.
        if (current()) {
          authorizationFailures_ = 0;
          if (!accountBusy_) start(loadAccount());
        }
      }
    } catch (const ApiFailure& failure) {
      apiFailure = failure;
      // Recorded at the moment of failure, before handleFailure can disconnect and change the
      // answer.
      failureCurrent = currentConnection(generation, session);
    } catch (...) {
      otherFailure = true;
      failureCurrent = currentConnection(generation, session);
    }
  }
  if (apiFailure && failureCurrent) {
    co_await handleFailure(*apiFailure, true);
    // A denial has disconnected by now, which starts the count over; this check no longer
    // belongs to a connection.
    if (currentConnection(generation, session)) {
      ++authorizationFailures_;
      // The delay depends on how many checks have failed in a row and on the failure itself; a
      // success sets the count back to zero.
      next = AuthorizationPolicy::retryDelay(authorizationFailures_, &*apiFailure);
    }
  } else if (otherFailure && failureCurrent) {
    ++authorizationFailures_;
    next = AuthorizationPolicy::retryDelay(authorizationFailures_);
  }
  checkingAuthorization_ = false;
  if (current()) scheduleAuthorization(next);
  emit changed();
}

}  // namespace kuvo
