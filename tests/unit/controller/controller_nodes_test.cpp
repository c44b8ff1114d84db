/*
 * Exercises how the controller refreshes its lines and how it rechecks the authorization while
 * connected. The tests script the fake service and host, run a refresh or fire the one-shot timer
 * by hand, then read back the chosen line, the messages, the phase and the delay of the next
 * check. That delay shows the scheduling rules: 307 s after a success, a growing back-off after
 * failures, 60 s when a refresh is in the way. An outage leaves the connection up, whereas a
 * denial or a changed entitlement ends it.
 */
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unit/controller/controller_fixture.h"

namespace kuvo::test {
namespace {

// Starts signed in with the fake service's two default lines, hk-1, which is chosen at first, and
// jp-1.
class NodesTest : public ControllerTest {
 protected:
  void SetUp() override { startSignedIn(); }

  // Fires the authorization timer and waits for the check it starts to finish.
  void runCheck() {
    // The count is taken before firing, since checkingAuthorization() alone is also false before
    // the check has begun. Waiting for both the call and the end of the check rules that out. A
    // one-shot timer must be pending, so callers connect first.
    const int before = service->authorizationScript.calls;
    ASSERT_TRUE(timers->fireOneShot());
    waitUntil([&] {
      return service->authorizationScript.calls > before && !controller->checkingAuthorization();
    });
  }
};

TEST_F(NodesTest, ARefreshKeepsTheChoiceWhileTheLineStillExists) {
  // jp-1 is chosen before each refresh. The first list still has it and it stays; the second lacks
  // it, and the choice falls to sg-1, the first line of the new list.
  const struct {
    std::vector<std::string> tags;
    const char* chosen;
  } cases[] = {
      {{"hk-1", "jp-1", "sg-1"}, "jp-1"},
      {{"sg-1", "hk-1"}, "sg-1"},
  };
  for (const auto& row : cases) {
    // Valid in the second round too, because the first refresh left jp-1 in the list; the order of
    // the rows matters.
    controller->selectNode("jp-1");
    service->tags = row.tags;
    runTask(controller->refreshNodes());
    EXPECT_EQ(controller->preferredTag(), std::optional<std::string>(row.chosen));
    EXPECT_EQ(controller->nodes().size(), row.tags.size());
  }
}

TEST_F(NodesTest, SelectingAnUnknownLineChangesNothing) {
  int notifications = 0;
  QObject::connect(controller.get(), &AppController::changed, [&] { ++notifications; });
  controller->selectNode("nowhere");
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(controller->preferredTag(), std::optional<std::string>("hk-1"));
  controller->selectNode("jp-1");
  EXPECT_EQ(notifications, 1);

  connectNow();
  // hk-1 is a known line, so it is the connection alone that makes this call change nothing.
  controller->selectNode("hk-1");
  EXPECT_EQ(controller->preferredTag(), std::optional<std::string>("jp-1"));
}

TEST_F(NodesTest, ARefreshWhileConnectedLeavesTheCoreAlone) {
  connectNow();
  service->tags = {"hk-1", "us-1"};
  runTask(controller->refreshNodes());
  EXPECT_EQ(controller->phase(), CorePhase::connected);
  EXPECT_EQ(controller->nodes().size(), 2U);
  EXPECT_EQ(controller->cleanupWarning(),
            std::optional<std::string>("线路列表已更新，重新连接后使用新配置。"));
  // One start and no stop over the whole test: the new list waits for the next connect.
  EXPECT_EQ(host.count("startCore"), 1);
  EXPECT_EQ(host.count("stopCore"), 0);
}

TEST_F(NodesTest, RefreshFailuresBecomeTheNodesMessage) {
  // Three kinds of failure are worded differently: an ApiFailure shows its own text, a host
  // failure names the system error, 22 here, and anything else gets a general text.
  const struct {
    const char* name;
    std::function<void(NodesTest&)> arrange;
    const char* message;
  } cases[] = {
      {"service",
       [](NodesTest& t) {
         t.service->downloadScript.failures.push_back(
             ApiFailure("subscription_invalid", "线路配置无效。"));
       },
       "线路配置无效。"},
      {"host", [](NodesTest& t) { t.host.fail("monotonicMillis", "clock_failed", 22); },
       "客户端本机操作失败（系统错误 22），请保留此提示。"},
      {"other", [](NodesTest& t) { t.service->downloadScript.otherFaults = 1; },
       "线路刷新失败，请稍后重试。"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    row.arrange(*this);
    runTask(controller->refreshNodes());
    EXPECT_EQ(controller->nodesMessage(), std::optional<std::string>(row.message));
    // The two lines loaded at sign-in outlast a failed refresh.
    EXPECT_EQ(controller->nodes().size(), 2U);
    EXPECT_FALSE(controller->nodesLoading());
  }
}

TEST_F(NodesTest, AGrantForAnotherUserIsRefused) {
  // The session belongs to user-1, so a grant that names user-2 must not be used.
  service->grantUserId = "user-2";
  runTask(controller->refreshNodes());
  EXPECT_EQ(controller->nodesMessage(),
            std::optional<std::string>("线路授权响应与当前账户不一致，请重新核对。"));
  // The cache went with it: an outage cannot connect from it now.
  service->grantUserId = "user-1";
  service->authorizationScript.failures.push_back(
      ApiFailure("network_unavailable", "网络不可用。"));
  // With the service out of reach, only cached lines could carry this connect; its failure shows
  // that none are left.
  runTask(controller->connect());
  EXPECT_EQ(controller->phase(), CorePhase::failed);
}

TEST_F(NodesTest, ChecksRunEveryFiveMinutesWithJitter) {
  connectNow();
  for (int round = 0; round < 3; ++round) {
    // 300 s plus the 7 that the fixture's uniform returns makes 307. Three rounds show that each
    // success books the next check.
    EXPECT_EQ(scheduledSeconds(), std::optional<long long>(300 + kJitterSeconds));
    runCheck();
  }
  EXPECT_EQ(controller->authorizationFailures(), 0);
  EXPECT_EQ(controller->phase(), CorePhase::connected);
}

TEST_F(NodesTest, FailedChecksBackOffAndKeepTheConnection) {
  connectNow();
  std::vector<long long> delays;
  for (int round = 0; round < 6; ++round) {
    service->authorizationScript.failures.push_back(
        ApiFailure("network_unavailable", "网络不可用。"));
    runCheck();
    // -1 stands for no pending timer and matches none of the expected delays.
    delays.push_back(scheduledSeconds().value_or(-1));
  }
  // The delay grows with each failure in a row and stays at 900 s from the fifth on.
  EXPECT_EQ(delays, (std::vector<long long>{60, 120, 300, 600, 900, 900}));
  EXPECT_EQ(controller->authorizationFailures(), 6);
  EXPECT_EQ(controller->phase(), CorePhase::connected);

  // A longer hint of the server wins, up to the longest back-off; a success starts over.
  const struct {
    std::int64_t hint;
    long long seconds;
  } hints[] = {{400, 900}, {1'200, 900}, {4'294'968, 900}, {INT64_MAX, 900}};
  // Six failures have already brought the back-off to 900 s, so a hint of 400 is the shorter one
  // and loses, and 1200 is cut to 900. Counted in milliseconds, 4294968 s no longer fits 32 bits
  // and INT64_MAX s no longer fits 64, so the last two rows also catch a delay that wraps around.
  for (const auto& row : hints) {
    SCOPED_TRACE(row.hint);
    service->authorizationScript.failures.push_back(ApiFailure(
        "auth_rate_limited", "请求过于频繁。", {.statusCode = 429, .retryAfterSeconds = row.hint}));
    runCheck();
    EXPECT_EQ(scheduledSeconds(), std::optional<long long>(row.seconds));
  }
  // No failure is queued any more, so this check succeeds and resets both the count and the delay.
  runCheck();
  EXPECT_EQ(controller->authorizationFailures(), 0);
  EXPECT_EQ(scheduledSeconds(), std::optional<long long>(300 + kJitterSeconds));
}

TEST_F(NodesTest, ADenialDuringACheckDisconnects) {
  connectNow();
  service->authorizationScript.failures.push_back(
      ApiFailure("entitlement_revoked", "套餐已被撤销。"));
  runCheck();
  // runCheck() waits for the check only; the disconnect it sets off may still be under way.
  waitUntil([&] { return controller->phase() == CorePhase::disconnected; });
  EXPECT_EQ(controller->cleanupWarning(), std::optional<std::string>("套餐已被撤销。"));
  EXPECT_FALSE(host.core.running);
  EXPECT_FALSE(controller->authorizationScheduled());
  // The denial is about the plan and not the login, so the session stays.
  EXPECT_TRUE(controller->session().has_value());
  // The disconnect started over; the failure of the connection it ended is not counted.
  EXPECT_EQ(controller->authorizationFailures(), 0);
}

TEST_F(NodesTest, AChangedEntitlementDisconnectsAndTheSameOneRenews) {
  connectNow();
  const std::int64_t firstEnd = controller->connectionLease()->entitlementDeadline().endMillis();
  // The clock moves on by 60000 ms and the entitlement stays the same, so the renewed deadline
  // must end exactly that much later.
  host.clock += 60'000;
  runCheck();
  EXPECT_EQ(controller->phase(), CorePhase::connected);
  EXPECT_EQ(controller->connectionLease()->entitlementDeadline().endMillis(), firstEnd + 60'000);

  // This check succeeds as well, but for another entitlement than the connection was made with,
  // which is enough to end it.
  service->entitlementId = "ent-2";
  runCheck();
  waitUntil([&] { return controller->phase() == CorePhase::disconnected; });
  EXPECT_EQ(controller->cleanupWarning(),
            std::optional<std::string>("套餐权益已变化，请重新连接以使用当前授权。"));
  EXPECT_FALSE(host.core.running);
}

TEST_F(NodesTest, ACheckDuringARefreshComesBackInAMinute) {
  connectNow();
  service->downloadScript.gate = std::make_shared<Gate>();
  // Launched and not run to its end, because the gate holds the download until the test opens it.
  launch(controller->refreshNodes());
  waitUntil([&] { return service->downloadScript.gate->waiting() == 1; });
  const int checks = service->authorizationScript.calls;
  ASSERT_TRUE(timers->fireOneShot());
  settle();
  // The check is put off and not run beside the refresh: the timer is set to 60 s and the service
  // sees no call.
  EXPECT_EQ(scheduledSeconds(), std::optional<long long>(60));
  EXPECT_EQ(service->authorizationScript.calls, checks);
  service->downloadScript.gate->open();
  waitUntil([&] { return !controller->nodesLoading(); });
}

TEST_F(NodesTest, ACheckOutlivedByItsConnectionChangesNothing) {
  connectNow();
  service->authorizationScript.gate = std::make_shared<Gate>();
  ASSERT_TRUE(timers->fireOneShot());
  waitUntil([&] { return service->authorizationScript.gate->waiting() == 1; });
  service->authorizationScript.failures.push_back(
      ApiFailure("network_unavailable", "网络不可用。"));
  // The disconnect completes while the check is held at the gate, so the answer arrives for a
  // connection that is gone. It must neither count a failure nor book another check.
  runTask(controller->disconnect());
  service->authorizationScript.gate->open();
  waitUntil([&] { return !controller->checkingAuthorization(); });
  EXPECT_EQ(controller->authorizationFailures(), 0);
  EXPECT_FALSE(controller->authorizationScheduled());
}

}  // namespace
}  // namespace kuvo::test
