#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "models.h"
#include "utc_time.h"

// Server-stated expiries turned into windows on the host's monotonic millisecond clock, so
// that changing the wall clock neither extends nor shortens an authorization.
namespace kuvo {

// One window on the monotonic clock: open at N when startMillis <= N < endMillis.
class TrustedDeadline {
 public:
  constexpr TrustedDeadline(std::int64_t startMillis, std::int64_t endMillis)
      : startMillis_(startMillis), endMillis_(endMillis) {}

  [[nodiscard]] constexpr std::int64_t startMillis() const { return startMillis_; }
  [[nodiscard]] constexpr std::int64_t endMillis() const { return endMillis_; }
  [[nodiscard]] constexpr bool isOpenAt(std::int64_t nowMillis) const {
    return startMillis_ <= nowMillis && nowMillis < endMillis_;
  }

  friend constexpr bool operator==(TrustedDeadline, TrustedDeadline) = default;

 private:
  std::int64_t startMillis_;
  std::int64_t endMillis_;
};

// The server's time of one reply tied to the monotonic readings taken around the request.
class TrustedTime {
 public:
  // Throws std::invalid_argument when beforeMillis is negative or afterMillis < beforeMillis.
  [[nodiscard]] static TrustedTime fromResponse(std::int64_t beforeMillis, std::int64_t afterMillis,
                                                UtcTime serverTime);

  [[nodiscard]] UtcTime serverTime() const { return serverTime_; }
  [[nodiscard]] std::int64_t anchorMillis() const { return anchorMillis_; }
  [[nodiscard]] std::int64_t roundTripMillis() const { return roundTripMillis_; }

  // The window from anchorMillis up to the server-stated instant, measured from the earliest
  // moment the server could have observed serverTime, so it is never longer than the truth.
  [[nodiscard]] TrustedDeadline deadline(UtcTime instant) const;

 private:
  TrustedTime(UtcTime serverTime, std::int64_t anchorMillis, std::int64_t roundTripMillis)
      : serverTime_(serverTime), anchorMillis_(anchorMillis), roundTripMillis_(roundTripMillis) {}

  UtcTime serverTime_;
  std::int64_t anchorMillis_;
  std::int64_t roundTripMillis_;
};

// The entitlement's window and the login session's window for one session. Renewal makes a
// new lease; the session window is made once and carried forward.
class AuthorizationLease {
 public:
  // Throw ApiFailure when the reply does not belong to the session, is not from the same reply
  // as trustedTime, or states an entitlement that has already ended.
  [[nodiscard]] static AuthorizationLease fromGrant(
      const AuthorizationGrant& grant, const AccountSession& session,
      const std::optional<TrustedDeadline>& sessionDeadline, const TrustedTime& trustedTime);
  [[nodiscard]] static AuthorizationLease fromGrant(
      const AuthorizedNodes& nodes, const AccountSession& session,
      const std::optional<TrustedDeadline>& sessionDeadline, const TrustedTime& trustedTime);

  [[nodiscard]] const AccountSession& session() const { return session_; }
  [[nodiscard]] const std::string& entitlementId() const { return entitlementId_; }
  [[nodiscard]] UtcTime expiresAt() const { return expiresAt_; }
  [[nodiscard]] UtcTime observedAt() const { return observedAt_; }
  [[nodiscard]] const TrustedDeadline& entitlementDeadline() const { return entitlementDeadline_; }
  [[nodiscard]] const TrustedDeadline& sessionDeadline() const { return sessionDeadline_; }

  // True unless both windows are open at nowMillis.
  [[nodiscard]] bool isExpired(std::int64_t nowMillis) const;
  [[nodiscard]] bool matchesSession(const AccountSession& session) const;

  // The same entitlement renewed from a newer reply; the session window is kept.
  [[nodiscard]] AuthorizationLease withGrant(const AuthorizationGrant& grant,
                                             const TrustedTime& trustedTime) const;
  // This lease with the older lease's session and session window; throws ApiFailure when the
  // older lease belongs to another session.
  [[nodiscard]] AuthorizationLease preservingSessionFrom(const AuthorizationLease& older) const;

 private:
  AuthorizationLease(AccountSession session, std::string entitlementId, UtcTime expiresAt,
                     UtcTime observedAt, TrustedDeadline entitlementDeadline,
                     TrustedDeadline sessionDeadline);

  [[nodiscard]] static AuthorizationLease create(
      const std::string& entitlementId, UtcTime expiresAt, UtcTime observedAt,
      const AccountSession& session, const std::optional<TrustedDeadline>& sessionDeadline,
      const TrustedTime& trustedTime, const std::string& replyUserId);
  static void validate(const std::string& replyUserId, const std::string& sessionUserId,
                       const std::string& entitlementId, UtcTime expiresAt, UtcTime observedAt,
                       const TrustedTime& trustedTime);
  [[nodiscard]] AuthorizationLease preserveSessionDeadline(const AuthorizationLease& older) const;

  AccountSession session_;
  std::string entitlementId_;
  UtcTime expiresAt_;
  UtcTime observedAt_;
  TrustedDeadline entitlementDeadline_;
  TrustedDeadline sessionDeadline_;
};

// An authorization reply together with the trusted time of that same reply.
class TimedAuthorization {
 public:
  TimedAuthorization(AuthorizationGrant grant, TrustedTime trustedTime)
      : grant_(std::move(grant)), trustedTime_(trustedTime) {}

  [[nodiscard]] const AuthorizationGrant& grant() const { return grant_; }
  [[nodiscard]] const TrustedTime& trustedTime() const { return trustedTime_; }

 private:
  AuthorizationGrant grant_;
  TrustedTime trustedTime_;
};

}  // namespace kuvo
