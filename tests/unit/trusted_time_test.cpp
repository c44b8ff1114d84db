/*
 * Checks how a server reply is tied to the local monotonic clock and how leases are bounded by it.
 * TrustedTime::fromResponse takes the readings before and after a request plus the server's time;
 * deadline then turns a server instant into a half-open window of local milliseconds.
 * AuthorizationLease::fromGrant builds an entitlement window and a session window that way, and
 * the lease counts as expired unless both are open. The renewal tests replace one part of a lease
 * while the other is carried over unchanged.
 */
#include "data/trusted_time.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/api_failure.h"
#include "support/lease_fixtures.h"

namespace kuvo {
namespace {

using fixtures::kServerTime;
using fixtures::kSessionLength;
using fixtures::makeGrant;
using fixtures::makeSession;
using fixtures::shifted;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// The readings around the reply all lease tests start from.
constexpr std::int64_t kBefore = 10'000;
// The round trip is 400 ms. Windows made from this reply start at 10,400, but their length is
// counted from 10,000.
constexpr std::int64_t kAfter = 10'400;
// Counted from kBefore, not kAfter, because a deadline gives up the whole round trip.
constexpr std::int64_t kSessionEnd =
    kBefore + std::chrono::duration_cast<milliseconds>(kSessionLength).count();

TrustedTime replyTime() {
  return TrustedTime::fromResponse(kBefore, kAfter, kServerTime);
}

// Runs the call and requires an ApiFailure with exactly this code and message. Status code and
// operation must be unset, since these failures come from checking a reply's content and not from
// an HTTP status. Another exception type is not caught here and reaches GoogleTest, which fails
// the test.
template <typename Call>
void expectFailure(Call call, const std::string& code, const std::string& message) {
  try {
    // The cast discards the result explicitly, so a [[nodiscard]] return type raises no warning.
    static_cast<void>(call());
    ADD_FAILURE() << "expected ApiFailure " << code;
  } catch (const ApiFailure& failure) {
    EXPECT_EQ(failure.code(), code);
    EXPECT_EQ(failure.message(), message);
    EXPECT_FALSE(failure.statusCode().has_value());
    EXPECT_FALSE(failure.operation().has_value());
  }
}

TEST(TrustedTimeTest, FromResponseAnchorsAtTheReadingAfterTheReply) {
  struct Case {
    std::int64_t before;
    std::int64_t after;
    std::int64_t roundTrip;
  };
  // Equal readings are valid and give a round trip of 0. The last row spans the whole non-negative
  // range, where after minus before still fits in 64 bits.
  for (const Case& c : {Case{10'000, 10'400, 400}, Case{5'000, 5'000, 0}, Case{0, 0, 0},
                        Case{0, kInt64Max, kInt64Max}}) {
    SCOPED_TRACE(testing::Message() << c.before << ".." << c.after);
    const TrustedTime time = TrustedTime::fromResponse(c.before, c.after, kServerTime);
    EXPECT_EQ(time.anchorMillis(), c.after);
    EXPECT_EQ(time.roundTripMillis(), c.roundTrip);
    EXPECT_EQ(time.serverTime(), kServerTime);
  }
}

TEST(TrustedTimeTest, FromResponseRejectsANegativeOrReversedInterval) {
  struct Case {
    std::int64_t before;
    std::int64_t after;
  };
  // Both readings must be non-negative and in order. {-1, -1} is refused although its length is 0,
  // and for {kInt64Min, 0} the subtraction itself would overflow, so the sign has to be checked
  // before the length is computed. The error is std::invalid_argument, not the ApiFailure used for
  // bad replies.
  for (const Case& c :
       {Case{-1, 10}, Case{-1, -1}, Case{kInt64Min, 0}, Case{100, 99}, Case{kInt64Max, 0}}) {
    SCOPED_TRACE(testing::Message() << c.before << ".." << c.after);
    EXPECT_THAT([&] { return TrustedTime::fromResponse(c.before, c.after, kServerTime); },
                testing::ThrowsMessage<std::invalid_argument>(
                    testing::StrEq("The monotonic request interval is invalid.")));
  }
}

// The server may have stamped its time at any moment of the round trip, so the end is counted from
// the earlier reading: before + (instant - serverTime). Half an hour ahead gives 10,000 +
// 1,800,000 = 1,810,000, while the window starts at 10,400. The window can therefore close early
// but not late.
TEST(TrustedTimeTest, DeadlineEndsOneRoundTripShortOfTheStatedInstant) {
  struct Case {
    const char* name;
    std::int64_t before;
    std::int64_t after;
    UtcTime serverTime;
    UtcTime instant;
    TrustedDeadline expected;
  };
  // The difference is taken in microseconds and only then cut to milliseconds, toward zero: 2,000
  // - 999 = 1,001 µs gives 1 ms, and -1,999 µs gives -1 ms, where rounding down would give -2. The
  // widest spans are 2^64 - 1 µs, too large for a signed 64-bit difference, yet their millisecond
  // values must be exact. An end beyond the clock's range is clamped to kInt64Max instead of
  // wrapping to a negative value.
  const Case cases[] = {
      {"half an hour ahead",
       10'000,
       10'400,
       kServerTime,
       shifted(kServerTime, minutes(30)),
       {10'400, 1'810'000}},
      {"no round trip",
       5'000,
       5'000,
       kServerTime,
       shifted(kServerTime, seconds(1)),
       {5'000, 6'000}},
      {"sub-millisecond ahead truncates toward zero",
       0,
       0,
       kServerTime,
       shifted(kServerTime, microseconds(1'999)),
       {0, 1}},
      {"sub-millisecond behind truncates toward zero",
       10'000,
       10'000,
       kServerTime,
       shifted(kServerTime, microseconds(-1'999)),
       {10'000, 9'999}},
      {"server time and instant in different milliseconds, ahead",
       0,
       0,
       shifted(kServerTime, microseconds(999)),
       shifted(kServerTime, microseconds(2'000)),
       {0, 1}},
      {"server time and instant in different milliseconds, behind",
       1'000,
       1'000,
       shifted(kServerTime, microseconds(2'000)),
       shifted(kServerTime, microseconds(999)),
       {1'000, 999}},
      {"instant one round trip ahead closes at its start",
       10'000,
       10'400,
       kServerTime,
       shifted(kServerTime, milliseconds(400)),
       {10'400, 10'400}},
      {"instant in the past",
       10'000,
       10'400,
       kServerTime,
       shifted(kServerTime, hours(-1)),
       {10'400, 10'000 - 3'600'000}},
      {"widest span forward",
       0,
       0,
       UtcTime::fromMicros(kInt64Min),
       UtcTime::fromMicros(kInt64Max),
       {0, 18'446'744'073'709'551}},
      {"widest span backward",
       0,
       0,
       UtcTime::fromMicros(kInt64Max),
       UtcTime::fromMicros(kInt64Min),
       {0, -18'446'744'073'709'551}},
      {"end past the clock's range saturates",
       kInt64Max - 1'000,
       kInt64Max - 1'000,
       kServerTime,
       shifted(kServerTime, seconds(2)),
       {kInt64Max - 1'000, kInt64Max}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrustedDeadline deadline =
        TrustedTime::fromResponse(c.before, c.after, c.serverTime).deadline(c.instant);
    // Start and end are compared separately so that a failure shows which of the two is wrong.
    EXPECT_EQ(deadline.startMillis(), c.expected.startMillis());
    EXPECT_EQ(deadline.endMillis(), c.expected.endMillis());
  }
}

TEST(TrustedDeadlineTest, IsOpenFromStartUntilJustBeforeEnd) {
  struct Case {
    TrustedDeadline deadline;
    std::int64_t now;
    bool open;
  };
  // The start is included and the end is not, so {100, 100} is never open. An end before the start
  // is legal and also never open: 75 lies past the end of {100, 50} but before its start.
  const Case cases[] = {
      {{100, 200}, 99, false},  {{100, 200}, 100, true},  {{100, 200}, 199, true},
      {{100, 200}, 200, false}, {{100, 100}, 100, false}, {{100, 50}, 75, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.deadline.startMillis() << ", "
                                    << c.deadline.endMillis() << ") at " << c.now);
    EXPECT_EQ(c.deadline.isOpenAt(c.now), c.open);
  }
}

TEST(AuthorizationLeaseTest, FromGrantBoundsBothWindowsByTheReply) {
  const AccountSession session = makeSession();
  const UtcTime expiry = shifted(kServerTime, hours(1));
  const AuthorizationLease lease = AuthorizationLease::fromGrant(
      makeGrant("user-1", "ent-1", expiry), session, std::nullopt, replyTime());

  EXPECT_TRUE(lease.matchesSession(session));
  EXPECT_EQ(lease.session().email(), session.email());
  EXPECT_EQ(lease.entitlementId(), "ent-1");
  EXPECT_EQ(lease.expiresAt(), expiry);
  EXPECT_EQ(lease.observedAt(), kServerTime);
  // An expiry one hour ahead ends the window at 10,000 + 3,600,000 = 3,610,000.
  EXPECT_EQ(lease.entitlementDeadline(), TrustedDeadline(kAfter, kBefore + 3'600'000));
  EXPECT_EQ(lease.sessionDeadline(), TrustedDeadline(kAfter, kSessionEnd));
}

TEST(AuthorizationLeaseTest, FromGrantUsesAGivenSessionWindow) {
  // This window has nothing to do with the reply's readings, so finding it in the lease proves
  // that a given window is used as it is and not worked out again from the session's expiry.
  const TrustedDeadline carried(500, 20'000);
  const AuthorizationLease lease =
      AuthorizationLease::fromGrant(makeGrant("user-1", "ent-1", shifted(kServerTime, hours(1))),
                                    makeSession(), carried, replyTime());
  EXPECT_EQ(lease.sessionDeadline(), carried);
}

TEST(AuthorizationLeaseTest, FromGrantOfDownloadedNodesMatchesThatOfTheGrant) {
  const UtcTime expiry = shifted(kServerTime, hours(1));
  // The downloaded nodes carry the same user, entitlement, expiry and observation time as the
  // grant, so both overloads must give equal windows and apply the same identity check.
  const AuthorizedNodes nodes("user-1", "ent-1", expiry, kServerTime,
                              {ProxyNode("a", "vless", Json{{"type", "vless"}, {"tag", "a"}})});
  const AuthorizationLease fromNodes =
      AuthorizationLease::fromGrant(nodes, makeSession(), std::nullopt, replyTime());
  const AuthorizationLease fromGrant = AuthorizationLease::fromGrant(
      makeGrant("user-1", "ent-1", expiry), makeSession(), std::nullopt, replyTime());

  EXPECT_EQ(fromNodes.entitlementId(), fromGrant.entitlementId());
  EXPECT_EQ(fromNodes.expiresAt(), fromGrant.expiresAt());
  EXPECT_EQ(fromNodes.observedAt(), fromGrant.observedAt());
  EXPECT_EQ(fromNodes.entitlementDeadline(), fromGrant.entitlementDeadline());
  EXPECT_EQ(fromNodes.sessionDeadline(), fromGrant.sessionDeadline());
  expectFailure(
      [] {
        const AuthorizedNodes foreign("user-2", "ent-1", shifted(kServerTime, hours(1)),
                                      kServerTime, {ProxyNode("a", "vless", Json::object())});
        return AuthorizationLease::fromGrant(foreign, makeSession(), std::nullopt, replyTime());
      },
      "response_identity_mismatch", "线路响应的账户身份不一致，请重新核对。");
}

TEST(AuthorizationLeaseTest, FromGrantRejectsRepliesThatCannotBoundALease) {
  struct Case {
    const char* name;
    const char* userId;
    const char* entitlementId;
    UtcTime expiresAt;
    UtcTime observedAt;
    const char* code;
    const char* message;
  };
  constexpr const char* kMismatch = "线路响应的账户身份不一致，请重新核对。";
  constexpr const char* kExpired = "服务端确认的本期授权已到期。";
  constexpr const char* kInvalid = "线路授权时间或权益标识无效。";
  const UtcTime later = shifted(kServerTime, hours(1));
  // The observation time must equal the reply's server time to the microsecond; otherwise the
  // grant belongs to some other reply and its expiry cannot be placed on this clock. An expiry
  // must be strictly later than the observation. The second row breaks several rules at once and
  // still reports the identity mismatch, which fixes that check as the first.
  const Case cases[] = {
      {"another account", "user-2", "ent-1", later, kServerTime, "response_identity_mismatch",
       kMismatch},
      {"identity is checked before anything else", "user-2", "", kServerTime,
       shifted(kServerTime, seconds(1)), "response_identity_mismatch", kMismatch},
      {"observed a microsecond after the reply's time", "user-1", "ent-1", later,
       shifted(kServerTime, microseconds(1)), "response_invalid", kInvalid},
      {"observed a microsecond before the reply's time", "user-1", "ent-1", later,
       shifted(kServerTime, microseconds(-1)), "response_invalid", kInvalid},
      {"empty entitlement", "user-1", "", later, kServerTime, "response_invalid", kInvalid},
      {"expiry equal to the observation", "user-1", "ent-1", kServerTime, kServerTime,
       "entitlement_expired", kExpired},
      {"expiry before the observation", "user-1", "ent-1", shifted(kServerTime, seconds(-1)),
       kServerTime, "entitlement_expired", kExpired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure(
        [&] {
          return AuthorizationLease::fromGrant(
              makeGrant(c.userId, c.entitlementId, c.expiresAt, c.observedAt), makeSession(),
              std::nullopt, replyTime());
        },
        c.code, c.message);
  }
}

TEST(AuthorizationLeaseTest, ExpiryJustAfterTheObservationMakesALeaseThatIsNeverOpen) {
  // An expiry 1 µs ahead passes the check against the observation, but truncates to 0 ms. The
  // window becomes 10,400 to 10,000, which ends before it starts, so callers must still ask
  // isExpired after a successful fromGrant.
  const AuthorizationLease lease = AuthorizationLease::fromGrant(
      makeGrant("user-1", "ent-1", shifted(kServerTime, microseconds(1))), makeSession(),
      std::nullopt, replyTime());
  EXPECT_TRUE(lease.isExpired(kAfter));
}

TEST(AuthorizationLeaseTest, SessionEndedBeforeTheReplyExpiresEveryLeaseFromTheStart) {
  const AccountSession ended("token-a", "user-1", "a@example.com",
                             shifted(kServerTime, seconds(-1)));
  // A session that has already ended does not make fromGrant throw. Its window ends at 10,000 -
  // 1,000 = 9,000, before the start at 10,400, so seven days of entitlement cannot keep the lease
  // open.
  const AuthorizationLease lease =
      AuthorizationLease::fromGrant(makeGrant("user-1", "ent-1", shifted(kServerTime, days(7))),
                                    ended, std::nullopt, replyTime());
  for (const std::int64_t now : {kAfter - 1, kAfter, kAfter + 1'000}) {
    SCOPED_TRACE(now);
    EXPECT_TRUE(lease.isExpired(now));
  }
}

TEST(AuthorizationLeaseTest, IsExpiredUnlessBothWindowsAreOpen) {
  // The entitlement window is [10,400, 3,610,000); the session window varies.
  struct Case {
    const char* name;
    std::int64_t sessionEnd;
    std::int64_t now;
    bool expired;
  };
  // Each window closes first in some row, so checking just one of them would fail. The last two
  // rows also show that a session window running to 5,000,000 does not extend an entitlement
  // ending at 3,610,000.
  const Case cases[] = {
      {"before both windows", 20'000, kAfter - 1, true},
      {"at the start of both", 20'000, kAfter, false},
      {"last millisecond of the session", 20'000, 19'999, false},
      {"session closed first", 20'000, 20'000, true},
      {"last millisecond of the entitlement", 5'000'000, 3'609'999, false},
      {"entitlement closed first", 5'000'000, 3'610'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuthorizationLease lease = AuthorizationLease::fromGrant(
        makeGrant("user-1", "ent-1", shifted(kServerTime, hours(1))), makeSession(),
        TrustedDeadline(kAfter, c.sessionEnd), replyTime());
    EXPECT_EQ(lease.isExpired(c.now), c.expired);
  }
}

TEST(AuthorizationLeaseTest, MatchesSessionOnTokenAndUserOnly) {
  const AuthorizationLease lease =
      AuthorizationLease::fromGrant(makeGrant("user-1", "ent-1", shifted(kServerTime, hours(1))),
                                    makeSession(), std::nullopt, replyTime());
  struct Case {
    const char* name;
    AccountSession session;
    bool matches;
  };
  // E-mail and expiry are left out of the comparison, so a changed address or a refreshed expiry
  // keeps the lease, while a new token does not.
  const Case cases[] = {
      {"same token and user, other e-mail and expiry",
       AccountSession("token-a", "user-1", "b@example.com", kServerTime), true},
      {"other token", makeSession("token-b"), false},
      {"other user", makeSession("token-a", "user-2"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lease.matchesSession(c.session), c.matches);
  }
}

// Gives the renewal tests a lease from the first reply and a later reply to renew it with. The
// members are initialised in the order they are declared, and later ones use earlier ones, so they
// must not be reordered.
class LeaseRenewalTest : public testing::Test {
 protected:
  // A second reply an hour after the first.
  const UtcTime secondServerTime_ = shifted(kServerTime, hours(1));
  // The monotonic clock has moved about 40 seconds while server time has moved an hour. Each
  // window must therefore come from its own reply's readings, not from the distance between
  // replies.
  const TrustedTime secondReply_ = TrustedTime::fromResponse(50'000, 50'100, secondServerTime_);
  // Given explicitly and starting at 10,400. A session window wrongly rebuilt from the second
  // reply would start at 50,100 and be noticed.
  const TrustedDeadline sessionWindow_{kAfter, 900'000};
  const AuthorizationLease lease_ =
      AuthorizationLease::fromGrant(makeGrant("user-1", "ent-1", shifted(kServerTime, hours(2))),
                                    makeSession(), sessionWindow_, replyTime());
};

TEST_F(LeaseRenewalTest, WithGrantRemakesOnlyTheEntitlementWindow) {
  const UtcTime newExpiry = shifted(secondServerTime_, hours(2));
  const AuthorizationLease renewed =
      lease_.withGrant(makeGrant("user-1", "ent-1", newExpiry, secondServerTime_), secondReply_);

  EXPECT_TRUE(renewed.matchesSession(makeSession()));
  EXPECT_EQ(renewed.entitlementId(), "ent-1");
  EXPECT_EQ(renewed.expiresAt(), newExpiry);
  EXPECT_EQ(renewed.observedAt(), secondServerTime_);
  // The new window comes from the second reply alone: it starts at 50,100 and ends at 50,000 +
  // 7,200,000 = 7,250,000.
  EXPECT_EQ(renewed.entitlementDeadline(), TrustedDeadline(50'100, 50'000 + 7'200'000));
  EXPECT_EQ(renewed.sessionDeadline(), sessionWindow_);
}

TEST_F(LeaseRenewalTest, WithGrantRejectsAnotherEntitlementOrAReplyThatCannotBoundALease) {
  struct Case {
    const char* name;
    AuthorizationGrant grant;
    const char* code;
    const char* message;
  };
  const UtcTime later = shifted(secondServerTime_, hours(2));
  // A renewal goes through the same checks as a first grant, then must name the same entitlement.
  // The last row has both a different entitlement and an expired grant, and the expiry is what
  // gets reported. The third row is refused because its observation time is that of the first
  // reply.
  const Case cases[] = {
      {"another entitlement", makeGrant("user-1", "ent-2", later, secondServerTime_),
       "authorization_changed", "当前权益已更新，请重新连接。"},
      {"another account", makeGrant("user-2", "ent-1", later, secondServerTime_),
       "response_identity_mismatch", "线路响应的账户身份不一致，请重新核对。"},
      {"grant of an earlier reply", makeGrant("user-1", "ent-1", later, kServerTime),
       "response_invalid", "线路授权时间或权益标识无效。"},
      {"reply is checked before the entitlement is compared",
       makeGrant("user-1", "ent-2", secondServerTime_, secondServerTime_), "entitlement_expired",
       "服务端确认的本期授权已到期。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure([&] { return lease_.withGrant(c.grant, secondReply_); }, c.code, c.message);
  }
}

TEST_F(LeaseRenewalTest, PreservingSessionFromCarriesTheOlderSessionAndItsWindow) {
  const AccountSession renamed("token-a", "user-1", "renamed@example.com",
                               shifted(secondServerTime_, days(30)));
  const UtcTime newExpiry = shifted(secondServerTime_, hours(5));
  const AuthorizationLease newer =
      AuthorizationLease::fromGrant(makeGrant("user-1", "ent-2", newExpiry, secondServerTime_),
                                    renamed, std::nullopt, secondReply_);

  // The lease called on supplies the entitlement and its window; the argument supplies the session
  // and its window. Unlike withGrant, this accepts a different entitlement, here ent-2 over ent-1.
  const AuthorizationLease merged = newer.preservingSessionFrom(lease_);

  EXPECT_EQ(merged.session().email(), "a@example.com");
  EXPECT_EQ(merged.sessionDeadline(), sessionWindow_);
  EXPECT_EQ(merged.entitlementId(), "ent-2");
  EXPECT_EQ(merged.expiresAt(), newExpiry);
  EXPECT_EQ(merged.observedAt(), secondServerTime_);
  EXPECT_EQ(merged.entitlementDeadline(), newer.entitlementDeadline());
}

TEST_F(LeaseRenewalTest, PreservingSessionFromRejectsALeaseOfAnotherSession) {
  struct Case {
    const char* name;
    const char* token;
    const char* userId;
  };
  for (const Case& c : {Case{"another token, same account", "token-b", "user-1"},
                        Case{"same token, another account", "token-a", "user-2"}}) {
    SCOPED_TRACE(c.name);
    // The grant and the session use the same user, so fromGrant succeeds and the failure can only
    // come from preservingSessionFrom. Token and user are changed one at a time to show that
    // either difference is enough.
    const AuthorizationLease other = AuthorizationLease::fromGrant(
        makeGrant(c.userId, "ent-1", shifted(secondServerTime_, hours(1)), secondServerTime_),
        makeSession(c.token, c.userId), std::nullopt, secondReply_);
    expectFailure([&] { return other.preservingSessionFrom(lease_); }, "response_identity_mismatch",
                  "登录会话不一致。");
  }
}

}  // namespace
}  // namespace kuvo
