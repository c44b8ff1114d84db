/*
 * Drives AppController through start-up and through its timer poll, with a fake host, service and
 * timer source in place of the real ones. Start-up cases arrange the host's version, root or saved
 * login first, because initialize reads them, and then check the resulting phase, session and
 * messages. Poll cases fire the timer by hand with tick. A tick only starts asynchronous work, so
 * they wait on polling(), on the phase or on settle before they compare anything. Cases that must
 * catch the controller halfway hold a host or service call open and release it later.
 */
#include <string>

#include <gtest/gtest.h>

#include "channel/channel_value.h"
#include "controller/saved_session.h"
#include "unit/controller/controller_fixture.h"

namespace kuvo::test {
namespace {

using channel::ChannelValue;

class StartupTest : public ControllerTest {};

TEST_F(StartupTest, RestoresTheSavedLoginThenLoadsTheAccountAndTheLines) {
  startSignedIn();
  EXPECT_TRUE(controller->initialized());
  EXPECT_TRUE(controller->elevated());
  // Start-up prepares a connection but does not open one: the phase stays disconnected while
  // canConnect is already true.
  EXPECT_EQ(controller->phase(), CorePhase::disconnected);
  EXPECT_EQ(controller->version(), "0.1.15+16");
  EXPECT_EQ(service->version, "0.1.15+16");
  EXPECT_EQ(controller->root(), "/opt/kuvo");
  EXPECT_EQ(controller->session()->token(), "token-a");
  EXPECT_TRUE(controller->profile().has_value());
  EXPECT_TRUE(controller->accountSyncedAt().has_value());
  EXPECT_EQ(controller->preferredTag(), std::optional<std::string>("hk-1"));
  EXPECT_EQ(controller->selectedNode()->tag(), "hk-1");
  EXPECT_TRUE(controller->nodesDownloadedAt().has_value());
  EXPECT_TRUE(controller->authorizationCheckedAt().has_value());
  // Exactly one timer is alive after start-up, the one-second poll. The failure cases below expect
  // this same list to be empty.
  EXPECT_EQ(timers->live(true).size(), 1U);
  EXPECT_EQ(timers->live(true).front()->interval, std::chrono::seconds(1));
  EXPECT_TRUE(controller->canConnect());
}

// With nothing saved, initialize still completes, but neither the profile nor the authorization is
// requested, since there is no token to ask with.
TEST_F(StartupTest, WithoutASavedLoginMakesNoServiceCall) {
  runTask(controller->initialize());
  EXPECT_TRUE(controller->initialized());
  EXPECT_FALSE(controller->session().has_value());
  EXPECT_EQ(service->meScript.calls, 0);
  EXPECT_EQ(service->authorizationScript.calls, 0);
  EXPECT_FALSE(controller->canConnect());
}

TEST_F(StartupTest, AcceptsOnlyReleaseVersionTexts) {
  const struct {
    ChannelValue reported;
    std::string shown;
  } cases[] = {
      {std::string("0.1.15+16"), "0.1.15+16"},
      {std::string("1.2.3"), "1.2.3"},
      {std::string("1.2"), "未知"},
      {std::string("1.2.3-beta"), "未知"},
      {std::string("v1.2.3"), "未知"},
      {std::string("1.2.3+"), "未知"},
      {ChannelValue::int64(3), "未知"},
      {ChannelValue(), "未知"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.shown);
    FakeHost fresh;
    fresh.version = row.reported;
    AppController::Collaborators parts;
    parts.native = &fresh;
    auto fakeService = std::make_unique<FakeService>();
    // The raw pointer is taken before ownership moves into parts; it is used only while the
    // controller built from them is alive.
    FakeService* api = fakeService.get();
    parts.api = std::move(fakeService);
    parts.timers = std::make_unique<FakeTimers>();
    AppController other(std::move(parts));
    runTask(other.initialize());
    EXPECT_EQ(other.version(), row.shown);
    // The placeholder is for display only: for a refused version the service's own version text
    // stays empty.
    EXPECT_EQ(api->version, row.shown == "未知" ? std::string() : row.shown);
    // An unusable version does not fail start-up.
    EXPECT_EQ(other.phase(), CorePhase::disconnected);
  }
}

// An empty root and a missing one are handled alike: start-up fails with the general text for host
// errors, here without a system error number.
TEST_F(StartupTest, FailsWithoutARootAndStartsNoPoll) {
  const ChannelValue roots[] = {std::string(), ChannelValue()};
  for (const ChannelValue& root : roots) {
    FakeHost fresh;
    fresh.root = root;
    // A readable login is in place, so the failure cannot be put down to a missing session.
    fresh.saved = savedSessionText(service->session());
    AppController::Collaborators parts;
    parts.native = &fresh;
    auto fakeTimers = std::make_unique<FakeTimers>();
    FakeTimers* clock = fakeTimers.get();
    parts.api = std::make_unique<FakeService>();
    parts.timers = std::move(fakeTimers);
    AppController other(std::move(parts));
    runTask(other.initialize());
    // A failed start-up still counts as initialized. The failure is reported by the phase and the
    // error message, not by an exception out of initialize.
    EXPECT_TRUE(other.initialized());
    EXPECT_EQ(other.phase(), CorePhase::failed);
    EXPECT_EQ(other.errorMessage(),
              std::optional<std::string>("客户端本机操作失败，请保留此提示。"));
    EXPECT_TRUE(clock->live(true).empty());
  }
}

// Two kinds of trouble get different texts. A host error is worded by its code:
// storage_unavailable has a fixed sentence that drops the 5, while session_load_failed gets the
// general one with its 13 filled in. A reply of the wrong shape, such as a number for the root or
// a bare true instead of a map, gets the text that asks for a restart.
TEST_F(StartupTest, HostErrorsAndOddRepliesFailStartUp) {
  const struct {
    const char* name;
    // Runs on the row's own fresh host before the controller exists, so a scripted failure cannot
    // leak into the next row.
    std::function<void(FakeHost&)> arrange;
    const char* message;
  } cases[] = {
      {"bootstrap refused", [](FakeHost& h) { h.fail("bootstrap", "storage_unavailable", 5); },
       "无法准备本机运行目录，请检查文件权限。"},
      {"session store refused",
       [](FakeHost& h) { h.fail("loadSession", "session_load_failed", 13); },
       "客户端本机操作失败（系统错误 13），请保留此提示。"},
      {"root of another type", [](FakeHost& h) { h.root = ChannelValue::int64(1); },
       "无法准备客户端，请保留此提示并重新启动。"},
      {"bootstrap not a map",
       [](FakeHost& h) { h.scripted["bootstrap"].push_back(channel::MethodReply::success(true)); },
       "无法准备客户端，请保留此提示并重新启动。"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    FakeHost fresh;
    row.arrange(fresh);
    AppController::Collaborators parts;
    parts.native = &fresh;
    auto fakeTimers = std::make_unique<FakeTimers>();
    FakeTimers* clock = fakeTimers.get();
    parts.api = std::make_unique<FakeService>();
    parts.timers = std::move(fakeTimers);
    AppController other(std::move(parts));
    runTask(other.initialize());
    EXPECT_TRUE(other.initialized());
    EXPECT_EQ(other.phase(), CorePhase::failed);
    EXPECT_EQ(other.errorMessage(), std::optional<std::string>(row.message));
    EXPECT_TRUE(clock->live(true).empty());
  }
}

// Each JSON object here has a single fault: an empty userId, an empty token, an expiry that is no
// time, a numeric email or no expiry at all. One fault is enough to drop the whole login and
// delete it from the host.
TEST_F(StartupTest, DiscardsAndDeletesAnUnusableSavedLogin) {
  const char* texts[] = {
      "not json",
      "[]",
      R"({"token":"t","userId":"","email":"e","expiresAt":"2026-01-01T00:00:00.000Z"})",
      R"({"token":"","userId":"u","email":"e","expiresAt":"2026-01-01T00:00:00.000Z"})",
      R"({"token":"t","userId":"u","email":"e","expiresAt":"tomorrow"})",
      R"({"token":"t","userId":"u","email":7,"expiresAt":"2026-01-01T00:00:00.000Z"})",
      R"({"token":"t","userId":"u","email":"e"})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    host.saved = text;
    // The rows share the fixture's host, whose call counts keep growing. Each row therefore
    // compares with the count before its own start: one more clearSession, neither none nor two.
    const int clears = host.count("clearSession");
    AppController::Collaborators parts;
    parts.native = &host;
    parts.api = std::make_unique<FakeService>();
    parts.timers = std::make_unique<FakeTimers>();
    AppController other(std::move(parts));
    runTask(other.initialize());
    EXPECT_FALSE(other.session().has_value());
    EXPECT_EQ(host.count("clearSession"), clears + 1);
    EXPECT_EQ(host.saved, "");
    // A bad saved login leaves the user signed out, not in a failed client.
    EXPECT_EQ(other.phase(), CorePhase::disconnected);
  }
}

// If the deletion fails, the login is still not used, but it remains stored and the next start
// could find it again. That is reported through sessionCleanupMessage, and the phase stays
// disconnected.
TEST_F(StartupTest, AFailedDeletionOfAnUnusableLoginIsReported) {
  host.saved = "{}";
  host.fail("clearSession", "session_clear_failed", 5);
  runTask(controller->initialize());
  EXPECT_FALSE(controller->session().has_value());
  EXPECT_EQ(controller->sessionCleanupMessage(),
            std::optional<std::string>(
                "本机保存的登录凭据尚未删除，重新启动仍可能恢复旧会话。请重试清理；"
                "清理成功前不要将设备交给他人。"));
  EXPECT_EQ(controller->phase(), CorePhase::disconnected);
}

class PollTest : public ControllerTest {};

// Nobody is signed in here, so the poll has neither a core nor a lease to check and must not touch
// the host at all.
TEST_F(PollTest, DoesNothingWhileIdleWithoutALease) {
  runTask(controller->initialize());
  const auto before = host.calls.size();
  timers->tick();
  settle();
  EXPECT_EQ(host.calls.size(), before);
}

// A tick that arrives while a poll is still running is dropped, not queued. The first poll is held
// inside its coreState call, two more ticks follow, and the count must stay the same even after
// the held call is released.
TEST_F(PollTest, NeverRunsTwiceAtOnce) {
  startSignedIn();
  connectNow();
  auto held = host.holdNext("coreState");
  timers->tick();
  waitUntil([&] { return held->waiting() == 1; });
  // Read once the held call is waiting, so that call is already included.
  const int states = host.count("coreState");
  timers->tick();
  timers->tick();
  settle();
  EXPECT_EQ(host.count("coreState"), states);
  held->open();
  waitUntil([&] { return !controller->polling(); });
  EXPECT_EQ(host.count("coreState"), states);
  EXPECT_EQ(controller->phase(), CorePhase::connected);
}

// While a connect is under way the poll stands back, so it cannot take a core that is not up yet
// for one that has died.
TEST_F(PollTest, IgnoresTransitionalPhases) {
  startSignedIn();
  // Set only after startSignedIn, because start-up makes an authorization check of its own and
  // would wait at this gate.
  service->authorizationScript.gate = std::make_shared<Gate>();
  launch(controller->connect());
  waitUntil([&] { return controller->phase() == CorePhase::connecting; });
  const int states = host.count("coreState");
  timers->tick();
  settle();
  EXPECT_EQ(host.count("coreState"), states);
  EXPECT_FALSE(controller->polling());
  // Lets the launched connect run to its end instead of leaving it suspended when the test
  // finishes.
  service->authorizationScript.gate->open();
  waitUntil([&] { return controller->phase() == CorePhase::connected; });
}

// A core that has stopped by itself ends the connection as failed. The host's summary is shown as
// it stands, so exit code 1 does not appear in the first text. With an empty summary a general
// sentence carries the code, here 3.
TEST_F(PollTest, ACoreThatExitedTurnsThePhaseToFailed) {
  const struct {
    const char* summary;
    std::uint32_t exitCode;
    const char* message;
  } cases[] = {
      {"本次内核控制端口已被占用。", 1, "本次内核控制端口已被占用。"},
      {"", 3, "代理内核已退出（退出码 3），请保留此提示。"},
  };
  startSignedIn();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.message);
    // The second row connects from the failed phase the first row left behind, so a failure must
    // not block a new connection.
    connectNow();
    host.core.running = false;
    host.core.exitCode = row.exitCode;
    host.core.errorSummary = row.summary;
    timers->tick();
    waitUntil([&] { return controller->phase() == CorePhase::failed; });
    EXPECT_EQ(controller->errorMessage(), std::optional<std::string>(row.message));
    EXPECT_FALSE(controller->controllerPort().has_value());
    EXPECT_FALSE(controller->hasControllerSecret());
    EXPECT_FALSE(controller->connectionLease().has_value());
    EXPECT_FALSE(controller->connectedTag().has_value());
    EXPECT_FALSE(controller->connectedAt().has_value());
    EXPECT_FALSE(controller->authorizationScheduled());
    // The phase can change before the poll is over, and the next row's tick would be dropped while
    // it still runs.
    waitUntil([&] { return !controller->polling(); });
  }
}

// Failing to read the core's state does not prove that the core has stopped. The connection is
// kept and the user gets a warning, and the phase is still connected after the next poll.
TEST_F(PollTest, AHostErrorOnlyWarns) {
  startSignedIn();
  connectNow();
  host.fail("coreState", "core_state_failed");
  timers->tick();
  waitUntil([&] { return controller->cleanupWarning().has_value(); });
  EXPECT_EQ(controller->cleanupWarning(),
            std::optional<std::string>(
                "暂时无法读取内核状态，请断开，或从托盘/设置退出客户端后重新启动。"));
  EXPECT_EQ(controller->phase(), CorePhase::connected);
  waitUntil([&] { return !controller->polling(); });
  timers->tick();
  waitUntil([&] { return !controller->polling(); });
  EXPECT_EQ(controller->phase(), CorePhase::connected);
}

TEST_F(PollTest, AResultOvertakenByADisconnectIsIgnored) {
  startSignedIn();
  connectNow();
  auto held = host.holdNext("coreState");
  timers->tick();
  waitUntil([&] { return held->waiting() == 1; });
  bool disconnected = false;
  // The controller and the flag are parameters, not captures: parameters are kept with the
  // coroutine, while captures would vanish with the temporary lambda after this statement.
  launch([](AppController& c, bool& done) -> QCoro::Task<void> {
    co_await c.disconnect();
    done = true;
  }(*controller, disconnected));
  // The core dies meanwhile: the poll's answer would say so, but the disconnect owns it now.
  host.core.running = false;
  host.core.exitCode = 3;
  held->open();
  waitUntil([&] { return disconnected && !controller->polling(); });
  // A dead core with exit code 3 would normally mean failed plus an error text, as in the test of
  // an exited core. Here neither may appear.
  EXPECT_EQ(controller->phase(), CorePhase::disconnected);
  EXPECT_FALSE(controller->errorMessage().has_value());
}

// The entitlement window of the fake service is one hour from the authorization's anchor.
TEST_F(PollTest, ALeaseEndsExactlyAtItsWindowsEnd) {
  startSignedIn();
  connectNow();
  const std::int64_t end = controller->connectionLease()->entitlementDeadline().endMillis();
  // The last millisecond inside the window: the end itself no longer belongs to it, so end - 1
  // keeps the connection and end closes it.
  host.clock = end - 1;
  timers->tick();
  waitUntil([&] { return !controller->polling(); });
  EXPECT_EQ(controller->phase(), CorePhase::connected);

  host.clock = end;
  timers->tick();
  waitUntil(
      [&] { return controller->phase() == CorePhase::disconnected && !controller->polling(); });
  // Expiry is told as a warning with the phase disconnected; it does not count as a failure.
  EXPECT_EQ(controller->cleanupWarning(),
            std::optional<std::string>("服务器已确认的本期线路授权已到期，请刷新套餐后重连。"));
  EXPECT_FALSE(host.core.running);
  // An ended entitlement is not an ended session.
  EXPECT_TRUE(controller->session().has_value());
}

// The poll also checks the session while nothing is connected. The window runs from its start up
// to, but not including, its end. A clock reading before the start ends the session as well, since
// the deadline says nothing about such a time.
TEST_F(PollTest, AnIdleSessionEndsAtItsConfirmedDeadline) {
  startSignedIn();
  const TrustedDeadline sessionWindow = controller->authorizationLease()->sessionDeadline();
  const struct {
    std::int64_t now;
    bool kept;
  } cases[] = {{sessionWindow.startMillis(), true},
               {sessionWindow.endMillis() - 1, true},
               {sessionWindow.startMillis() - 1, false}};
  // The rows share one controller, so the row that ends the session has to come last.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.now);
    host.clock = row.now;
    timers->tick();
    waitUntil([&] { return !controller->polling(); });
    EXPECT_EQ(controller->session().has_value(), row.kept);
  }
  EXPECT_EQ(controller->cleanupWarning(),
            std::optional<std::string>("已确认的登录会话期限已到，请重新登录。"));
  // Ending the session also removes the stored login and the lines loaded with it.
  EXPECT_EQ(host.saved, "");
  EXPECT_TRUE(controller->nodes().empty());
}

}  // namespace
}  // namespace kuvo::test
