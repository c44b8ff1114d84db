/*
 * Follows an entry of authorized nodes through its life in the cache: store() admits it under a
 * lease built from a server reply, lookup() hands it out while it is fresh and the lease is open,
 * refreshAuthorization() renews the lease without replacing the nodes, and handleFailure() decides
 * whether it survives an error. The tests pass in local times as plain millisecond readings, so
 * nothing waits for a real clock. The fixture supplies one session, one reply and one cache, and
 * table tests empty or refill the cache between rows so that a row does not depend on the one
 * before.
 */
#include "data/authorized_nodes_cache.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data/api_failure.h"
#include "data/json.h"
#include "data/models.h"
#include "data/trusted_time.h"
#include "support/lease_fixtures.h"

namespace kuvo {
namespace {

using fixtures::kServerTime;
using fixtures::makeGrant;
using fixtures::makeSession;
using fixtures::shifted;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;

// These are the local readings handed to TrustedTime::fromResponse with the server time. Lease
// deadlines count from the earlier one: a lease of one hour ends at 10,000 + 3,600,000 =
// 3,610,000. Readings below the later one, 10,400, are refused by store().
constexpr std::int64_t kBefore = 10'000;
constexpr std::int64_t kAnchor = 10'400;
// This is 24 hours and must equal the cache's default maximum age, because the fixture builds its
// cache without naming one.
constexpr std::int64_t kMaxAgeMillis = 86'400'000;
constexpr const char* kUnavailableAtDownload = "本次线路下载完成时授权已不可用，请重新核对。";
constexpr const char* kSessionWindowReached = "当前登录会话的可信有效期已达到，请重新登录。";

Json vlessOutbound(const std::string& tag) {
  return Json{{"type", "vless"},
              {"tag", tag},
              {"server", "203.0.113.10"},
              {"server_port", 443},
              {"tls", {{"enabled", true}, {"server_name", "edge.example.com"}}},
              {"transport", {{"type", "ws"}, {"path", "/ray"}}}};
}

std::vector<ProxyNode> twoNodes() {
  return {ProxyNode("hk-1", "vless", vlessOutbound("hk-1")),
          ProxyNode("jp-1", "vless", vlessOutbound("jp-1"))};
}

// The defaults describe a set that the fixture's session and reply accept, so a test names only
// the field it wants to be wrong. The expiry is counted from observedAt, so moving observedAt
// moves the expiry with it.
struct NodeSet {
  std::string userId = "user-1";
  std::string entitlementId = "ent-1";
  std::chrono::microseconds validFor = days(7);
  UtcTime observedAt = kServerTime;
  bool empty = false;

  [[nodiscard]] AuthorizedNodes build() const {
    return AuthorizedNodes(userId, entitlementId, shifted(observedAt, validFor), observedAt,
                           empty ? std::vector<ProxyNode>{} : twoNodes());
  }
};

// GoogleTest builds a new fixture object for each TEST_F, so the cache is empty when a test
// begins.
class AuthorizedNodesCacheTest : public testing::Test {
 protected:
  void storeAt(std::int64_t now, const NodeSet& set = {},
               const std::optional<TrustedDeadline>& sessionWindow = std::nullopt) {
    cache_.store(now, set.build(), session_, sessionWindow, reply_);
  }

  // A renewal answers true exactly when an entry of this session and entitlement is held,
  // whether or not it may be handed out.
  [[nodiscard]] bool holdsEntry(const std::string& entitlementId = "ent-1") {
    // This is not a plain read: a match renews the lease and a mismatch empties the cache. Call it
    // after the other checks on an entry, not before them.
    return cache_.refreshAuthorization(
        makeGrant("user-1", entitlementId, shifted(kServerTime, days(7))), session_, reply_);
  }

  const AccountSession session_ = makeSession();
  const TrustedTime reply_ = TrustedTime::fromResponse(kBefore, kAnchor, kServerTime);
  AuthorizedNodesCache cache_;
};

// Checks both the code and the text of the ApiFailure. A call that returns normally is recorded as
// a failure, and an exception of another type passes through to GoogleTest, which fails the test.
template <typename Call>
void expectFailure(Call call, const std::string& code, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "expected ApiFailure " << code;
  } catch (const ApiFailure& failure) {
    EXPECT_EQ(failure.code(), code);
    EXPECT_EQ(failure.message(), message);
  }
}

TEST_F(AuthorizedNodesCacheTest, StoredEntryCarriesTheNodesLeaseAndTime) {
  storeAt(kAnchor + 5);

  const std::optional<CachedAuthorizedNodes> entry = cache_.lookup("ent-1", kAnchor + 5, session_);
  ASSERT_TRUE(entry.has_value());
  const AuthorizedNodes& stored = entry->authorizedNodes();
  EXPECT_EQ(stored.userId(), "user-1");
  EXPECT_EQ(stored.entitlementId(), "ent-1");
  EXPECT_EQ(stored.expiresAt(), shifted(kServerTime, days(7)));
  EXPECT_EQ(stored.observedAt(), kServerTime);
  ASSERT_EQ(stored.nodes().size(), 2U);
  EXPECT_EQ(stored.nodes()[0].tag(), "hk-1");
  EXPECT_EQ(stored.nodes()[1].tag(), "jp-1");
  EXPECT_EQ(stored.nodes()[1].type(), "vless");
  EXPECT_EQ(stored.nodes()[1].outbound(), vlessOutbound("jp-1"));
  // The stored time is the reading passed to store(), 10,405 here, not the reply's anchor of
  // 10,400. The maximum age is measured from it.
  EXPECT_EQ(entry->storedAtMillis(), kAnchor + 5);
  EXPECT_TRUE(entry->lease().matchesSession(session_));
  EXPECT_EQ(entry->lease().entitlementDeadline(), reply_.deadline(stored.expiresAt()));
}

TEST_F(AuthorizedNodesCacheTest, StoredNodesShareNothingWithTheDownloadedSet) {
  // Holding on to the JSON from which the node is built lets the test change it after the store.
  // The changes touch a top-level value, a nested value and a nested key, so a shallow copy would
  // show as well.
  const auto downloaded = std::make_shared<Json>(vlessOutbound("hk-1"));
  cache_.store(kAnchor,
               AuthorizedNodes("user-1", "ent-1", shifted(kServerTime, days(7)), kServerTime,
                               {ProxyNode("hk-1", "vless", downloaded)}),
               session_, std::nullopt, reply_);

  (*downloaded)["server"] = "198.51.100.7";
  (*downloaded)["tls"]["server_name"] = "changed.example.com";
  (*downloaded)["transport"].erase("path");

  const std::optional<CachedAuthorizedNodes> entry = cache_.lookup(std::nullopt, kAnchor, session_);
  ASSERT_TRUE(entry.has_value());
  const Json& stored = entry->authorizedNodes().nodes().at(0).outbound();
  // A different address together with equal content shows that the cache holds its own copy.
  EXPECT_NE(&stored, downloaded.get());
  EXPECT_EQ(stored, vlessOutbound("hk-1"));
}

TEST_F(AuthorizedNodesCacheTest, LookupHandsOutOnlyAFreshEntryUnderAnOpenLease) {
  constexpr std::int64_t kStoredAt = kAnchor + 100;
  struct Case {
    const char* name;
    std::chrono::microseconds validFor;
    std::optional<std::string> entitlementId;
    std::int64_t now;
    const char* token;
    bool handedOut;
    bool kept;
  };
  // The maximum age is exclusive: an entry stored at 10,500 is handed out at 86,410,499 and
  // refused at 86,410,500. The hour-long lease ends at 3,610,000, when the entry is only 3,599,500
  // ms old, so there the lease alone causes the refusal. Refusals based on time leave the entry
  // held, while a different token or entitlement removes it.
  const Case cases[] = {
      {"at the store", days(7), "ent-1", kStoredAt, "token-a", true, true},
      {"without an entitlement to match", days(7), std::nullopt, kStoredAt, "token-a", true, true},
      {"last millisecond before the maximum age", days(7), "ent-1", kStoredAt + kMaxAgeMillis - 1,
       "token-a", true, true},
      {"at the maximum age", days(7), "ent-1", kStoredAt + kMaxAgeMillis, "token-a", false, true},
      {"reading before the store", days(7), "ent-1", kStoredAt - 1, "token-a", false, true},
      {"lease expired within the maximum age", hours(1), "ent-1", kBefore + 3'600'000, "token-a",
       false, true},
      {"another session's token", days(7), "ent-1", kStoredAt, "token-b", false, false},
      {"another entitlement", days(7), "ent-2", kStoredAt, "token-a", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_.clear();
    storeAt(kStoredAt, NodeSet{.validFor = c.validFor});

    // The lookup has to come first, because it may itself drop the entry. holdsEntry() then asks
    // with the session and entitlement that were stored, so a negative answer means the lookup
    // removed it.
    EXPECT_EQ(cache_.lookup(c.entitlementId, c.now, makeSession(c.token)).has_value(), c.handedOut);
    EXPECT_EQ(holdsEntry(), c.kept);
  }
}

TEST_F(AuthorizedNodesCacheTest, LookupHonoursTheConfiguredMaximumAge) {
  // With a maximum age of one minute the boundary falls at 60,000 ms after the store, and that
  // millisecond is already too late.
  AuthorizedNodesCache cache(minutes(1));
  cache.store(kAnchor, NodeSet{}.build(), session_, std::nullopt, reply_);
  EXPECT_TRUE(cache.lookup("ent-1", kAnchor + 59'999, session_).has_value());
  EXPECT_FALSE(cache.lookup("ent-1", kAnchor + 60'000, session_).has_value());
}

TEST_F(AuthorizedNodesCacheTest, StoreRefusesAnAuthorizationThatNoLongerHolds) {
  struct Case {
    const char* name;
    std::optional<std::string> previousEntitlement;
    NodeSet set;
    std::int64_t now;
    const char* code;
    const char* message;
    bool previousKept;
    const char* token = "token-a";
  };
  const NodeSet hourLong{.validFor = hours(1)};
  // Rows without a previous entitlement start from an empty cache and show that a refused set is
  // not admitted. In the others the old entry survives only if account, session and entitlement
  // all match the refused set. Most of them use the reading 10,399, one millisecond before the
  // anchor, to force the refusal. A lease is closed at its deadline itself, hence the row at
  // 3,610,000.
  const Case cases[] = {
      {"reading before the reply's anchor",
       std::nullopt,
       {},
       kAnchor - 1,
       "authorization_unavailable",
       kUnavailableAtDownload,
       false},
      {"lease already expired", std::nullopt, hourLong, kBefore + 3'600'000,
       "authorization_unavailable", kUnavailableAtDownload, false},
      {"no nodes", std::nullopt, NodeSet{.empty = true}, kAnchor, "authorization_unavailable",
       kUnavailableAtDownload, false},
      {"nodes of another account", std::nullopt, NodeSet{.userId = "user-2"}, kAnchor,
       "response_identity_mismatch", "线路响应的账户身份不一致，请重新核对。", false},
      {"nodes of an earlier reply", std::nullopt,
       NodeSet{.observedAt = shifted(kServerTime, minutes(-1))}, kAnchor, "response_invalid",
       "线路授权时间或权益标识无效。", false},
      {"same entitlement keeps the previous entry",
       "ent-1",
       {},
       kAnchor - 1,
       "authorization_unavailable",
       kUnavailableAtDownload,
       true},
      {"another entitlement drops the previous entry",
       "ent-0",
       {},
       kAnchor - 1,
       "authorization_unavailable",
       kUnavailableAtDownload,
       false},
      {"another account drops the previous entry", "ent-1", NodeSet{.userId = "user-2"}, kAnchor,
       "response_identity_mismatch", "线路响应的账户身份不一致，请重新核对。", false},
      {"another session drops the previous entry",
       "ent-1",
       {},
       kAnchor - 1,
       "authorization_unavailable",
       kUnavailableAtDownload,
       false,
       "token-b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_.clear();
    if (c.previousEntitlement) storeAt(kAnchor, NodeSet{.entitlementId = *c.previousEntitlement});

    expectFailure(
        [&] { cache_.store(c.now, c.set.build(), makeSession(c.token), std::nullopt, reply_); },
        c.code, c.message);

    // Asks for the previous entitlement if there was one, since that entry may have to survive,
    // and otherwise for the entitlement of the refused set.
    EXPECT_EQ(holdsEntry(c.previousEntitlement.value_or(c.set.entitlementId)), c.previousKept);
  }
}

TEST_F(AuthorizedNodesCacheTest, StoreKeepsTheSessionWindowOfThePreviousEntryOfTheSession) {
  // The first window runs from 10,400 to 3,610,400. The later reply arrives at about 600,000, well
  // inside it, so the window is still open when the second store happens.
  const TrustedDeadline firstWindow(kAnchor, kAnchor + 3'600'000);
  // A later reply whose own session window would be much longer.
  const UtcTime laterServerTime = shifted(kServerTime, minutes(10));
  const TrustedTime laterReply = TrustedTime::fromResponse(600'000, 600'050, laterServerTime);
  struct Case {
    const char* name;
    const char* token;
    const char* entitlementId;
    bool keepsFirstWindow;
  };
  // The window belongs to the session, not to the entitlement. Storing ent-2 drops the ent-1 entry
  // but still takes over its window, whereas token-b starts with a window worked out from its own
  // expiry. Without this carry-over a new download could lengthen the session's window.
  const Case cases[] = {
      {"same entitlement", "token-a", "ent-1", true},
      {"new entitlement, although the previous entry is dropped", "token-a", "ent-2", true},
      {"another session", "token-b", "ent-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_.clear();
    storeAt(kAnchor, {}, firstWindow);
    const AccountSession session = makeSession(c.token);

    // No window is passed, so the cache must choose between the one it holds and the one the reply
    // gives.
    cache_.store(600'050,
                 NodeSet{.entitlementId = c.entitlementId, .observedAt = laterServerTime}.build(),
                 session, std::nullopt, laterReply);

    const std::optional<CachedAuthorizedNodes> entry =
        cache_.lookup(c.entitlementId, 600'050, session);
    ASSERT_TRUE(entry.has_value());
    const TrustedDeadline ownWindow = laterReply.deadline(session.expiresAt());
    EXPECT_EQ(entry->lease().sessionDeadline(), c.keepsFirstWindow ? firstWindow : ownWindow);
    EXPECT_EQ(entry->lease().entitlementId(), c.entitlementId);
  }
}

TEST_F(AuthorizedNodesCacheTest, StoreEmptiesTheCacheWhenTheCarriedSessionWindowHasClosed) {
  // The second store passes no window and inherits the one closing at 20,000. Its reading equals
  // that end, which already counts as closed, so it is refused although the nodes and their lease
  // would otherwise do.
  storeAt(kAnchor, {}, TrustedDeadline(kAnchor, 20'000));

  expectFailure([&] { storeAt(20'000); }, "authorization_unavailable", kSessionWindowReached);

  EXPECT_FALSE(holdsEntry());
}

TEST_F(AuthorizedNodesCacheTest, RefreshRenewsTheLeaseOfTheHeldNodes) {
  // The session window outlasts the renewed entitlement, whose deadline is 3,000,000 + 864,000,000
  // = 867,000,000, so it does not cut the new lease short.
  storeAt(kAnchor + 7, {}, TrustedDeadline(kAnchor, 900'000'000));
  const std::optional<CachedAuthorizedNodes> before = cache_.lookup("ent-1", kAnchor + 7, session_);
  ASSERT_TRUE(before.has_value());
  const UtcTime laterServerTime = shifted(kServerTime, hours(1));
  const TrustedTime laterReply = TrustedTime::fromResponse(3'000'000, 3'000'200, laterServerTime);
  const UtcTime newExpiry = shifted(laterServerTime, days(10));

  ASSERT_TRUE(cache_.refreshAuthorization(makeGrant("user-1", "ent-1", newExpiry, laterServerTime),
                                          session_, laterReply));

  // A renewal must leave the stored time alone, or repeated renewals would keep old nodes past the
  // maximum age. The equal addresses show that the nodes were not copied, and since the earlier
  // entry is still alive, the address cannot simply have been reused.
  const std::optional<CachedAuthorizedNodes> after = cache_.lookup("ent-1", 3'000'200, session_);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->lease().expiresAt(), newExpiry);
  EXPECT_EQ(after->lease().entitlementDeadline(), laterReply.deadline(newExpiry));
  EXPECT_EQ(after->lease().sessionDeadline(), TrustedDeadline(kAnchor, 900'000'000));
  EXPECT_EQ(after->storedAtMillis(), kAnchor + 7);
  EXPECT_EQ(&after->authorizedNodes().nodes(), &before->authorizedNodes().nodes());
}

TEST_F(AuthorizedNodesCacheTest, RefreshWithoutAMatchingEntryEmptiesTheCache) {
  EXPECT_FALSE(holdsEntry()) << "an empty cache has nothing to renew";
  struct Case {
    const char* name;
    const char* token;
    const char* grantUserId;
    const char* grantEntitlementId;
  };
  // The rows differ from the stored entry in one value at a time, so token, account and
  // entitlement are each enough to end it.
  const Case cases[] = {
      {"another session", "token-b", "user-1", "ent-1"},
      {"grant of another account", "token-a", "user-2", "ent-1"},
      {"grant of another entitlement", "token-a", "user-1", "ent-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row before left the cache empty, so the entry has to be stored again.
    storeAt(kAnchor);

    EXPECT_FALSE(cache_.refreshAuthorization(
        makeGrant(c.grantUserId, c.grantEntitlementId, shifted(kServerTime, days(7))),
        makeSession(c.token), reply_));
    EXPECT_FALSE(holdsEntry());
  }
}

TEST_F(AuthorizedNodesCacheTest, RefreshEmptiesTheCacheAndRethrowsAFailedRenewal) {
  struct Case {
    const char* name;
    AuthorizationGrant grant;
    const char* code;
    const char* message;
  };
  // The first grant was observed a minute after the server time of the reply it is paired with, so
  // the two do not belong together. The second expires exactly at the server time, which already
  // counts as ended.
  const Case cases[] = {
      {"grant of another reply",
       makeGrant("user-1", "ent-1", shifted(kServerTime, days(7)),
                 shifted(kServerTime, minutes(1))),
       "response_invalid", "线路授权时间或权益标识无效。"},
      {"entitlement ended", makeGrant("user-1", "ent-1", kServerTime), "entitlement_expired",
       "服务端确认的本期授权已到期。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storeAt(kAnchor);

    expectFailure(
        [&] { static_cast<void>(cache_.refreshAuthorization(c.grant, session_, reply_)); }, c.code,
        c.message);
    // The exception must not leave the old lease in place, so the entry is gone although the
    // caller only sees an error.
    EXPECT_FALSE(holdsEntry());
  }
}

TEST_F(AuthorizedNodesCacheTest, HandleFailureKeepsTheEntryOnlyAfterTemporaryFailures) {
  struct Case {
    const char* code;
    bool kept;
  };
  // This agrees with AuthorizationPolicy: the first two codes are temporary, tls_failed is an
  // invalid response and the last two are denials. An unusable response therefore costs the entry
  // just as a denial does.
  for (const Case& c :
       {Case{"network_unavailable", true}, Case{"request_timeout", true}, Case{"tls_failed", false},
        Case{"session_expired", false}, Case{"authorization_changed", false}}) {
    SCOPED_TRACE(c.code);
    cache_.clear();
    storeAt(kAnchor);

    cache_.handleFailure(ApiFailure(c.code, "失败。"));

    // Uses lookup() rather than holdsEntry(), because a kept entry must also still be handed out.
    EXPECT_EQ(cache_.lookup("ent-1", kAnchor, session_).has_value(), c.kept);
  }
}

}  // namespace
}  // namespace kuvo
