/*
 * Drives the controller's connect, disconnect, polling and clean-up against the fake host,
 * service, probe and timers, and checks the phases, notices and host calls that result. Each test
 * first changes a fake, then runs a task to its end with runTask, or starts it with launch when it
 * has to overlap something else. Fakes keep their settings, and call counts go on rising, so
 * table-driven tests restore the settings and compare counts with a value taken beforehand.
 * Expected messages are compared word for word.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "data/json.h"
#include "unit/controller/controller_fixture.h"

namespace kuvo::test {
namespace {

using channel::MethodReply;

class ConnectionTest : public ControllerTest {
 protected:
  // Signing in records phases of its own, so the list is cleared last and the tests see just what
  // they cause themselves.
  void SetUp() override {
    startSignedIn();
    phases.clear();
  }
};

TEST_F(ConnectionTest, ConnectsWithAFreshAuthorizationAndAReadyCore) {
  connectNow();
  EXPECT_EQ(phases, (std::vector{CorePhase::connecting, CorePhase::connected}));
  EXPECT_EQ(controller->connectedTag(), std::optional<std::string>("hk-1"));
  EXPECT_TRUE(controller->connectedAt().has_value());
  // The port has to agree in two places: here, and in the external_controller address of the
  // configuration handed to startCore, which is checked below.
  EXPECT_EQ(controller->controllerPort(), std::optional<int>(41'000));
  EXPECT_TRUE(controller->connectionLease().has_value());
  EXPECT_EQ(host.count("startCore"), 1);
  EXPECT_EQ(service->authorizationScript.calls, 2);  // start-up's refresh and the connect
  EXPECT_EQ(probe->lastExpected, "sing-box 1.14.3");
  // 16 random bytes in URL-safe Base64 with padding.
  EXPECT_EQ(probe->lastSecret.size(), 24U);
  // Sixteen bytes are five groups of three and one byte over: 5 x 4 = 20 characters, then two for
  // the last byte and two of padding, so the padding begins at index 22.
  EXPECT_EQ(probe->lastSecret.substr(22), "==");
  EXPECT_EQ(probe->lastSecret.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
            std::string::npos);

  const Json config = Json::parse(host.lastConfig);
  EXPECT_EQ(config["experimental"]["clash_api"]["external_controller"], "127.0.0.1:41000");
  EXPECT_EQ(config["experimental"]["clash_api"]["secret"], probe->lastSecret);
  // The rules path starts with the root that the fake host returned from bootstrap, which shows
  // that the configuration is built from the host's answer.
  EXPECT_NE(host.lastConfig.find("/opt/kuvo/runtime/rules/"), std::string::npos);
  // The first authorization check comes 300 s plus the jitter later.
  EXPECT_EQ(scheduledSeconds(), std::optional<long long>(300 + kJitterSeconds));
}

TEST_F(ConnectionTest, UsesTheSelectedLine) {
  // Without this choice the controller would use hk-1, as the first test shows, so jp-1 can only
  // come from the selection.
  controller->selectNode("jp-1");
  connectNow();
  EXPECT_EQ(controller->connectedTag(), std::optional<std::string>("jp-1"));
  // The connected tag alone would not prove what the core was given; the first outbound of the
  // submitted configuration does.
  EXPECT_EQ(Json::parse(host.lastConfig)["outbounds"][0]["tag"], "jp-1");
}

// Whatever goes wrong between the authorization and the readiness check must end the same way:
// failed, with the core not running, no port, no scheduled check, and a message naming the cause.
TEST_F(ConnectionTest, FailuresWhileStartingEndFailedWithTheCoreStopped) {
  const struct {
    const char* name;
    std::function<void(ConnectionTest&)> arrange;
    const char* message;
  } cases[] = {
      {"core exits with a summary",
       [](ConnectionTest& t) {
         // FakeHost runs afterStart once running is set but before it builds the reply, so the
         // very answer to startCore already shows an exited core.
         t.host.afterStart = [&t] {
           t.host.core.running = false;
           t.host.core.exitCode = 1;
           t.host.core.errorSummary = "代理内核配置无效。";
         };
       },
       "代理内核配置无效。"},
      {"core exits without a summary",
       [](ConnectionTest& t) {
         t.host.afterStart = [&t] {
           t.host.core.running = false;
           // No summary is set here, so the message falls back to the exit code, and the 2 must
           // appear in it.
           t.host.core.exitCode = 2;
         };
       },
       "代理内核已退出（退出码 2），请保留此提示。"},
      {"controller never ready", [](ConnectionTest& t) { t.probe->ready = false; },
       "代理内核未能就绪，请保留此提示后重试。"},
      {"start refused",
       [](ConnectionTest& t) { t.host.fail("startCore", "core_start_failed", 740); },
       "无法启动代理内核（系统错误 740），请确认完整解压并以管理员身份运行。"},
      {"clock missing",
       [](ConnectionTest& t) {
         // One empty reply is queued, so the next clock reading carries no time. Readings after it
         // return host.clock again.
         t.host.scripted["monotonicMillis"].push_back(MethodReply::success());
       },
       "无法读取系统经过时间，请重新启动客户端。"},
      {"service refuses",
       [](ConnectionTest& t) {
         // The operation is put before the failure's own text, joined by a full-width colon, as
         // the expected message shows.
         t.service->authorizationScript.failures.push_back(
             ApiFailure("entitlement_not_found", "当前账户没有可用的套餐。",
                        {.operation = std::string("线路授权")}));
       },
       "线路授权：当前账户没有可用的套餐。"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The hook and the ready flag outlast a row and must be reset by hand; queued replies and
    // failures are used up by the call that takes them.
    host.afterStart = nullptr;
    probe->ready = true;
    // The disconnect runs before phases.clear() so that any phase changes it makes do not count
    // towards this row.
    runTask(controller->disconnect());
    phases.clear();
    row.arrange(*this);
    runTask(controller->connect());
    EXPECT_EQ(phases, (std::vector{CorePhase::connecting, CorePhase::failed}));
    EXPECT_EQ(controller->errorMessage(), std::optional<std::string>(row.message));
    EXPECT_FALSE(host.core.running);
    // The host obeys stops here, so the clean-up after the failure is confirmed and later rows can
    // connect again.
    EXPECT_FALSE(controller->stopUnconfirmed());
    EXPECT_FALSE(controller->controllerPort().has_value());
    EXPECT_FALSE(controller->authorizationScheduled());
  }
}

// With two collisions the first two starts fail and the third connects; with three, the third
// fails too and no fourth start follows. A collision can arrive as an error reply to startCore or
// as an error code inside the core's state, and both count towards the same limit.
TEST_F(ConnectionTest, RetriesPortCollisionsUpToThreeStarts) {
  const struct {
    int collisions;
    bool reportedByStart;
    CorePhase phase;
    int starts;
    // Null marks a row that connects, where the port is checked instead. The failing rows differ
    // in text: repeated start errors give the controller's own message, while a collision in the
    // state gives the core's summary.
    const char* message;
  } cases[] = {
      {2, true, CorePhase::connected, 3, nullptr},
      {2, false, CorePhase::connected, 3, nullptr},
      {3, true, CorePhase::failed, 3, "本地控制端口连续被占用，请稍后重新连接。"},
      {3, false, CorePhase::failed, 3, "本次内核控制端口已被占用。"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::Message()
                 << row.collisions << (row.reportedByStart ? " by start" : " in state"));
    runTask(controller->disconnect());
    const int startsBefore = host.count("startCore");
    int collisions = row.collisions;
    if (row.reportedByStart) {
      for (int i = 0; i < collisions; ++i)
        host.fail("startCore", "controller_port_in_use", 98);
    } else {
      // The hook refers to a local of this loop pass, which is why it is cleared right after the
      // connect, before that local goes away.
      host.afterStart = [this, &collisions] {
        // The value is compared before it is lowered: starting from 2, the hook sees 2 and 1 and
        // reports collisions, then sees 0 and leaves the third start alone.
        if (collisions-- <= 0) return;
        host.core.errorCode = "controller_port_in_use";
        host.core.errorSummary = "本次内核控制端口已被占用。";
      };
    }
    runTask(controller->connect());
    host.afterStart = nullptr;
    EXPECT_EQ(controller->phase(), row.phase) << errorText();
    EXPECT_EQ(host.count("startCore") - startsBefore, row.starts);
    if (row.message != nullptr)
      EXPECT_EQ(controller->errorMessage(), std::optional<std::string>(row.message));
    else
      EXPECT_EQ(controller->controllerPort(), std::optional<int>(nextPort - 1));
  }
}

TEST_F(ConnectionTest, DisconnectStopsTheCoreAndClearsTheRuntime) {
  connectNow();
  phases.clear();
  runTask(controller->disconnect());
  EXPECT_EQ(phases, (std::vector{CorePhase::disconnecting, CorePhase::disconnected}));
  EXPECT_FALSE(host.core.running);
  EXPECT_EQ(host.count("stopCore"), 1);
  // The kill is a fallback: a core that obeys the stop must not be killed as well.
  EXPECT_EQ(host.count("killCore"), 0);
  EXPECT_FALSE(controller->connectedTag().has_value());
  EXPECT_FALSE(controller->connectionLease().has_value());
  EXPECT_FALSE(controller->authorizationScheduled());
  EXPECT_FALSE(controller->errorMessage().has_value());
}

TEST_F(ConnectionTest, TwoDisconnectsShareOneStop) {
  connectNow();
  bool first = false;
  bool second = false;
  // The lambda captures nothing and takes references as parameters, because a coroutine's frame
  // keeps its parameters, whereas captures would vanish with the temporary lambda. The controller
  // and the flag must therefore outlive the task, which the wait below ensures.
  launch([](AppController& c, bool& done) -> QCoro::Task<void> {
    co_await c.disconnect();
    done = true;
  }(*controller, first));
  launch([](AppController& c, bool& done) -> QCoro::Task<void> {
    co_await c.disconnect();
    done = true;
  }(*controller, second));
  waitUntil([&] { return first && second; });
  // The second disconnect starts before the first is done, so it has to join the stop under way; a
  // second stopCore would show up here.
  EXPECT_EQ(host.count("stopCore"), 1);
  EXPECT_EQ(controller->phase(), CorePhase::disconnected);
}

TEST_F(ConnectionTest, ACoreIgnoringTheStopIsKilled) {
  connectNow();
  host.obeysStop = false;
  runTask(controller->disconnect());
  EXPECT_EQ(host.count("killCore"), 1);
  EXPECT_EQ(controller->phase(), CorePhase::disconnected);
  // The fake sets exit code 1 on a kill and 0 on an obeyed stop, so this proves which of the two
  // ended the core.
  EXPECT_EQ(host.core.exitCode, 1U);
}

TEST_F(ConnectionTest, AStopThatCannotBeConfirmedBlocksUntilALaterStopSucceeds) {
  connectNow();
  host.obeysStop = false;
  host.obeysKill = false;
  // Both requests are answered with success while the core keeps running, so the controller must
  // judge by the core's state and not by the replies.
  runTask(controller->disconnect());
  EXPECT_EQ(controller->phase(), CorePhase::failed);
  EXPECT_TRUE(controller->stopUnconfirmed());
  EXPECT_EQ(
      controller->errorMessage(),
      std::optional<std::string>("未能确认内核已停止，请从托盘/设置退出客户端后检查网络恢复。"));
  EXPECT_EQ(controller->cleanupWarning(),
            std::optional<std::string>("停止尚未确认，请重试断开，或从托盘/设置退出客户端。"));
  EXPECT_TRUE(controller->connectionLease().has_value());  // kept until the core is known gone

  // Blocked: connecting, choosing a line and logging in.
  EXPECT_FALSE(controller->canConnect());
  const int starts = host.count("startCore");
  runTask(controller->connect());
  // An equal count shows that connect() itself refuses, and does not merely rely on its caller to
  // ask canConnect() first.
  EXPECT_EQ(host.count("startCore"), starts);
  controller->selectNode("jp-1");
  EXPECT_EQ(controller->preferredTag(), std::optional<std::string>("hk-1"));

  host.obeysStop = true;
  // obeysKill is still false, so only the ordinary stop can end the core this time.
  runTask(controller->disconnect());
  EXPECT_EQ(controller->phase(), CorePhase::disconnected);
  EXPECT_FALSE(controller->stopUnconfirmed());
  EXPECT_FALSE(controller->cleanupWarning().has_value());
  EXPECT_TRUE(controller->canConnect());
  controller->selectNode("jp-1");
  EXPECT_EQ(controller->preferredTag(), std::optional<std::string>("jp-1"));
}

TEST_F(ConnectionTest, AFailedStopAfterAFailedConnectIsReported) {
  probe->ready = false;
  host.obeysStop = false;
  host.obeysKill = false;
  runTask(controller->connect());
  EXPECT_EQ(controller->phase(), CorePhase::failed);
  EXPECT_TRUE(controller->stopUnconfirmed());
  // Two things went wrong, and the message keeps both: first the stop that could not be confirmed,
  // then the earlier connection error.
  EXPECT_EQ(
      controller->errorMessage(),
      std::optional<std::string>(
          "未能确认内核已停止，请重试断开。先前连接错误：代理内核未能就绪，请保留此提示后重试。"));
  EXPECT_FALSE(controller->canConnect());
}

TEST_F(ConnectionTest, PollEndsAnUnconfirmedStopWhenTheCoreIsGone) {
  connectNow();
  host.obeysStop = false;
  host.obeysKill = false;
  runTask(controller->disconnect());
  ASSERT_TRUE(controller->stopUnconfirmed());
  // The core ends by itself, with no further stop request; only the poll's next reading can tell
  // the controller.
  host.core.running = false;
  timers->tick();
  waitUntil([&] { return !controller->stopUnconfirmed(); });
  // The failed phase stays although the core is gone. The poll lifts just the block, the lease and
  // the warning.
  EXPECT_EQ(controller->phase(), CorePhase::failed);
  EXPECT_FALSE(controller->connectionLease().has_value());
  EXPECT_FALSE(controller->cleanupWarning().has_value());
}

// A notice about the core's state lasts as long as what it reports, and no longer.
TEST_F(ConnectionTest, AnUnreadableCoreStateIsReportedUntilItIsReadOrTheCoreStops) {
  constexpr const char* kUnreadable =
      "暂时无法读取内核状态，请断开，或从托盘/设置退出客户端后重新启动。";
  constexpr const char* kUnconfirmed = "停止尚未确认，请重试断开，或从托盘/设置退出客户端。";
  const auto pollOnce = [this] {
    const int before = host.count("coreState");
    timers->tick();
    // The tick only starts the poll, and the fake counts a call as soon as it is made. Waiting for
    // the count and for polling() to end ensures that the reply has been dealt with too.
    waitUntil([&] { return host.count("coreState") > before && !controller->polling(); });
  };
  const auto connect = [this] { connectNow(); };
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> end;
    // The notice expected once the end step has run; null stands for none.
    const char* after;
  } cases[] = {
      {"a later reading", connect, pollOnce, nullptr},
      {"a disconnect", connect, [this] { runTask(controller->disconnect()); }, nullptr},
      // The stop is still unconfirmed when the state can be read again: its notice returns.
      {"a reading while the stop is unconfirmed",
       [this] {
         connectNow();
         host.obeysStop = false;
         host.obeysKill = false;
         runTask(controller->disconnect());
         ASSERT_TRUE(controller->stopUnconfirmed());
       },
       pollOnce, kUnconfirmed},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    row.arrange();
    // One error is queued, so only the next reading fails and the one after it succeeds, which the
    // rows ending in pollOnce depend on.
    host.fail("coreState", "core_state_failed", 5);
    pollOnce();
    EXPECT_EQ(controller->cleanupWarning(), std::optional<std::string>(kUnreadable));
    row.end();
    EXPECT_EQ(controller->cleanupWarning(),
              row.after ? std::optional<std::string>(row.after) : std::nullopt);
    // A row may have made the host ignore stops, so both settings are restored and a disconnect
    // run, which leaves no core running for the next row.
    host.obeysStop = true;
    host.obeysKill = true;
    runTask(controller->disconnect());
  }
}

TEST_F(ConnectionTest, ACleanupWarningOfTheHostBecomesTheNotice) {
  connectNow();
  // This is set after connecting because startCore replaces the whole core state and would wipe
  // it.
  host.core.cleanupWarning = "临时配置未能删除。";
  runTask(controller->disconnect());
  EXPECT_EQ(controller->phase(), CorePhase::disconnected);
  EXPECT_EQ(controller->cleanupWarning(), std::optional<std::string>("临时配置未能删除。"));
}

TEST_F(ConnectionTest, ATemporaryOutageConnectsFromTheCacheAndADenialNever) {
  const struct {
    const char* code;
    CorePhase phase;
  } cases[] = {
      {"network_unavailable", CorePhase::connected},
      {"auth_busy", CorePhase::connected},
      {"entitlement_revoked", CorePhase::failed},
      {"response_invalid", CorePhase::failed},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.code);
    runTask(controller->disconnect());
    // The refresh has to come before the failure is queued: it asks for an authorization as well
    // and would use the failure up.
    runTask(controller->refreshNodes());  // a fresh cached list
    ASSERT_TRUE(controller->session().has_value());
    const int starts = host.count("startCore");
    service->authorizationScript.failures.push_back(ApiFailure(row.code, "服务暂时不可用。"));
    runTask(controller->connect());
    EXPECT_EQ(controller->phase(), row.phase) << errorText();
    // A denial must be noticed before the core is launched, so the failing rows allow no start at
    // all, not one that is stopped afterwards.
    EXPECT_EQ(host.count("startCore") - starts, row.phase == CorePhase::connected ? 1 : 0);
  }
}

TEST_F(ConnectionTest, TheCacheIsNotUsedOnceItsLeaseHasEnded) {
  const std::int64_t end = controller->authorizationLease()->entitlementDeadline().endMillis();
  // The clock is set exactly to the end of the lease, not past it: the boundary itself already
  // counts as ended.
  host.clock = end;
  service->authorizationScript.failures.push_back(
      ApiFailure("network_unavailable", "网络不可用。"));
  runTask(controller->connect());
  EXPECT_EQ(controller->phase(), CorePhase::failed);
  EXPECT_EQ(controller->errorMessage(), std::optional<std::string>("网络不可用。"));
  EXPECT_EQ(host.count("startCore"), 0);
}

TEST_F(ConnectionTest, AnInvalidSessionIsForgottenAfterTheCleanUp) {
  service->authorizationScript.failures.push_back(ApiFailure("login_required", "请重新登录。"));
  runTask(controller->connect());
  EXPECT_EQ(controller->phase(), CorePhase::failed);
  EXPECT_EQ(controller->errorMessage(), std::optional<std::string>("请重新登录。"));
  EXPECT_FALSE(controller->session().has_value());
  // The stored session must go as well as the one in memory, or the next start would load it
  // again. The error message outlives both.
  EXPECT_EQ(host.saved, "");
}

// Each row holds the connect at one of its waits and disconnects meanwhile.
TEST_F(ConnectionTest, ADisconnectDuringAnyWaitOfAConnectWins) {
  const struct {
    const char* wait;
    std::function<std::shared_ptr<Gate>(ConnectionTest&)> hold;
  } cases[] = {
      {"authorization",
       [](ConnectionTest& t) {
         t.service->authorizationScript.gate = std::make_shared<Gate>();
         return t.service->authorizationScript.gate;
       }},
      {"download",
       [](ConnectionTest& t) {
         t.service->downloadScript.gate = std::make_shared<Gate>();
         return t.service->downloadScript.gate;
       }},
      {"start", [](ConnectionTest& t) { return t.host.holdNext("startCore"); }},
      {"readiness probe",
       [](ConnectionTest& t) {
         t.probe->gate = std::make_shared<Gate>();
         return t.probe->gate;
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.wait);
    runTask(controller->disconnect());
    service->authorizationScript.gate.reset();
    service->downloadScript.gate.reset();
    probe->gate.reset();
    phases.clear();
    // The hold is placed after the disconnect above, so it catches the connect and not a leftover
    // call from the previous row.
    const std::shared_ptr<Gate> gate = row.hold(*this);
    bool connectEnded = false;
    launch([](AppController& c, bool& ended) -> QCoro::Task<void> {
      co_await c.connect();
      ended = true;
    }(*controller, connectEnded));
    // One waiter on the gate proves that the connect has reached exactly the wait named in the row
    // before the disconnect begins.
    waitUntil([&] { return gate->waiting() == 1; });
    bool disconnectEnded = false;
    launch([](AppController& c, bool& ended) -> QCoro::Task<void> {
      co_await c.disconnect();
      ended = true;
    }(*controller, disconnectEnded));
    // The gate must open before the wait for the disconnect: the fake host answers in order, so
    // with startCore held, the disconnect's own host calls queue behind it.
    gate->open();
    waitUntil([&] { return connectEnded && disconnectEnded; });
    settle();
    EXPECT_EQ(controller->phase(), CorePhase::disconnected);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), CorePhase::connected), 0);
    EXPECT_FALSE(host.core.running);
    EXPECT_FALSE(controller->errorMessage().has_value());
    EXPECT_FALSE(controller->authorizationScheduled());
  }
}

TEST_F(ConnectionTest, ConnectNeedsRightsASessionAndALine) {
  EXPECT_TRUE(controller->canConnect());
  // Holding the download keeps nodesLoading() true long enough to see that connecting is refused
  // during a refresh and allowed again afterwards.
  service->downloadScript.gate = std::make_shared<Gate>();
  launch(controller->refreshNodes());
  waitUntil([&] { return controller->nodesLoading(); });
  EXPECT_FALSE(controller->canConnect());
  service->downloadScript.gate->open();
  waitUntil([&] { return !controller->nodesLoading(); });
  EXPECT_TRUE(controller->canConnect());

  // Declared before the controller that keeps a pointer to it, so it is destroyed after that
  // controller.
  FakeHost unelevated;
  unelevated.elevated = false;
  unelevated.saved = savedSessionText(service->session());
  AppController::Collaborators parts;
  parts.native = &unelevated;
  parts.api = std::make_unique<FakeService>();
  parts.timers = std::make_unique<FakeTimers>();
  AppController other(std::move(parts));
  runTask(other.initialize());
  // With a list loaded, missing lines cannot be the reason for the refusal below; the missing
  // elevation is.
  ASSERT_FALSE(other.nodes().empty());
  EXPECT_FALSE(other.canConnect());
  runTask(other.connect());
  EXPECT_EQ(unelevated.count("startCore"), 0);
}

}  // namespace
}  // namespace kuvo::test
