/*
 * Maps server-stated instants onto a monotonic millisecond clock and binds the resulting windows
 * to one account session. A reply is first anchored by fromResponse; deadline() then turns an
 * instant into a window, and the lease factories validate the reply before building anything from
 * it. Leases are not altered in place: renewing one or taking over an older session yields a new
 * lease. A refused reply surfaces as ApiFailure with a code, a bad clock interval as
 * std::invalid_argument.
 */
#include "trusted_time.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "api_failure.h"

namespace kuvo {
namespace {

constexpr std::int64_t kMicrosPerMilli = 1'000;

// (later − earlier) in whole milliseconds, truncated toward zero. Worked on the quotients and
// remainders so that instants far apart cannot overflow the microsecond difference.
constexpr std::int64_t millisBetween(UtcTime earlier, UtcTime later) {
  std::int64_t quotient = later.micros() / kMicrosPerMilli - earlier.micros() / kMicrosPerMilli;
  std::int64_t remainder = later.micros() % kMicrosPerMilli - earlier.micros() % kMicrosPerMilli;
  // Each remainder lies within ±999, so their difference can reach ±1998 and hide one more whole
  // millisecond. From -999 to 1'999 µs: quotient 1, remainder 1998, which becomes 2 and 998.
  quotient += remainder / kMicrosPerMilli;
  remainder %= kMicrosPerMilli;
  // Parts of opposite sign mean the quotient is one too far from zero. From 1'000'900 to 2'000'100
  // µs: quotient 1000, remainder -800, so 999 for a true 999.2 ms.
  if (quotient > 0 && remainder < 0) return quotient - 1;
  if (quotient < 0 && remainder > 0) return quotient + 1;
  return quotient;
}

// Holds the sum at the limits of the type. The limit is moved to the other side of each test
// because a + b itself must not be computed when it would overflow.
constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

}  // namespace

TrustedTime TrustedTime::fromResponse(std::int64_t beforeMillis, std::int64_t afterMillis,
                                      UtcTime serverTime) {
  // Checked in this order, afterMillis - beforeMillis cannot overflow.
  if (beforeMillis < 0 || afterMillis < beforeMillis) {
    throw std::invalid_argument("The monotonic request interval is invalid.");
  }
  // The anchor is the reading after the reply; the round trip is kept so that deadline() can get
  // back to the reading before the request.
  return TrustedTime(serverTime, afterMillis, afterMillis - beforeMillis);
}

TrustedDeadline TrustedTime::deadline(UtcTime instant) const {
  // anchor - roundTrip is the reading before the request, which fromResponse keeps >= 0, so
  // only the final addition can overflow; a window that long is saturated.
  const std::int64_t requestStartMillis = anchorMillis_ - roundTripMillis_;
  // With readings 1'000 and 1'200 and an instant 60 s after the server time, the end is 61'000,
  // not 61'200: the round trip is counted as time already used.
  const std::int64_t endMillis =
      saturatingAdd(requestStartMillis, millisBetween(serverTime_, instant));
  // An instant at or before the server time gives an end no later than the start, a window that is
  // never open.
  return TrustedDeadline(anchorMillis_, endMillis);
}

AuthorizationLease::AuthorizationLease(AccountSession session, std::string entitlementId,
                                       UtcTime expiresAt, UtcTime observedAt,
                                       TrustedDeadline entitlementDeadline,
                                       TrustedDeadline sessionDeadline)
    : session_(std::move(session)),
      entitlementId_(std::move(entitlementId)),
      expiresAt_(expiresAt),
      observedAt_(observedAt),
      entitlementDeadline_(entitlementDeadline),
      sessionDeadline_(sessionDeadline) {}

AuthorizationLease AuthorizationLease::fromGrant(
    const AuthorizationGrant& grant, const AccountSession& session,
    const std::optional<TrustedDeadline>& sessionDeadline, const TrustedTime& trustedTime) {
  // Both overloads end in create(). The expiry and observation times share a type, so swapping
  // them would still compile.
  return create(grant.entitlementId(), grant.expiresAt(), grant.observedAt(), session,
                sessionDeadline, trustedTime, grant.userId());
}

AuthorizationLease AuthorizationLease::fromGrant(
    const AuthorizedNodes& nodes, const AccountSession& session,
    const std::optional<TrustedDeadline>& sessionDeadline, const TrustedTime& trustedTime) {
  return create(nodes.entitlementId(), nodes.expiresAt(), nodes.observedAt(), session,
                sessionDeadline, trustedTime, nodes.userId());
}

AuthorizationLease AuthorizationLease::create(const std::string& entitlementId, UtcTime expiresAt,
                                              UtcTime observedAt, const AccountSession& session,
                                              const std::optional<TrustedDeadline>& sessionDeadline,
                                              const TrustedTime& trustedTime,
                                              const std::string& replyUserId) {
  // Runs first and throws, so no lease is built from a refused reply.
  validate(replyUserId, session.userId(), entitlementId, expiresAt, observedAt, trustedTime);
  // A session window handed in is used as it is; only without one is it derived from the session's
  // expiry and this reply's time.
  return AuthorizationLease(
      session, entitlementId, expiresAt, observedAt, trustedTime.deadline(expiresAt),
      sessionDeadline ? *sessionDeadline : trustedTime.deadline(session.expiresAt()));
}

void AuthorizationLease::validate(const std::string& replyUserId, const std::string& sessionUserId,
                                  const std::string& entitlementId, UtcTime expiresAt,
                                  UtcTime observedAt, const TrustedTime& trustedTime) {
  // Identity comes first, so a reply for another user is reported as a mismatch even when it has
  // also expired.
  if (replyUserId != sessionUserId) {
    throw ApiFailure("response_identity_mismatch", "线路响应的账户身份不一致，请重新核对。");
  }
  // Only the trusted time of this very reply may bound its entitlement.
  if (!entitlementId.empty() && observedAt == trustedTime.serverTime()) {
    // An expiry equal to the observation time counts as ended. Passing here does not promise an
    // open window: 100 ms left after a 200 ms round trip gives one that is already closed.
    if (expiresAt > observedAt) return;
    throw ApiFailure("entitlement_expired", "服务端确认的本期授权已到期。");
  }
  throw ApiFailure("response_invalid", "线路授权时间或权益标识无效。");
}

bool AuthorizationLease::isExpired(std::int64_t nowMillis) const {
  // A reading before the start of either window also counts as expired.
  return !(entitlementDeadline_.isOpenAt(nowMillis) && sessionDeadline_.isOpenAt(nowMillis));
}

bool AuthorizationLease::matchesSession(const AccountSession& session) const {
  return session_.sameSessionAs(session);
}

AuthorizationLease AuthorizationLease::withGrant(const AuthorizationGrant& grant,
                                                 const TrustedTime& trustedTime) const {
  validate(grant.userId(), session_.userId(), grant.entitlementId(), grant.expiresAt(),
           grant.observedAt(), trustedTime);
  // Checked after validate(), so a malformed or expired reply keeps its own error code. A
  // different entitlement is refused here instead of being treated as a renewal.
  if (grant.entitlementId() != entitlementId_) {
    throw ApiFailure("authorization_changed", "当前权益已更新，请重新连接。");
  }
  return AuthorizationLease(session_, entitlementId_, grant.expiresAt(), grant.observedAt(),
                            trustedTime.deadline(grant.expiresAt()), sessionDeadline_);
}

AuthorizationLease AuthorizationLease::preservingSessionFrom(
    const AuthorizationLease& older) const {
  if (!older.matchesSession(session_)) {
    throw ApiFailure("response_identity_mismatch", "登录会话不一致。");
  }
  return preserveSessionDeadline(older);
}

AuthorizationLease AuthorizationLease::preserveSessionDeadline(
    const AuthorizationLease& older) const {
  // Checks nothing itself; the caller must have matched the sessions. The session object comes
  // from the older lease along with its window, and the entitlement fields come from this one.
  return AuthorizationLease(older.session_, entitlementId_, expiresAt_, observedAt_,
                            entitlementDeadline_, older.sessionDeadline_);
}

}  // namespace kuvo
