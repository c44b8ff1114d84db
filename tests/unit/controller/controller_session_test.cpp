/*
 * Follows a session through login, saving, account refresh, logout and exit, and checks which
 * message each failure ends in. The tests script faults in the fake service and host, then read
 * one of three texts from the controller. accountMessage() belongs to the account request,
 * cleanupWarning() is a notice that blocks nothing, and sessionCleanupMessage() stands until the
 * saved login is deleted and holds up a new login meanwhile. host.saved plays the stored login. A
 * logout needs the core's stop confirmed before it gives up the session.
 */
#include <string>

#include <gtest/gtest.h>

#include "controller/saved_session.h"
#include "kuvo/settings.h"
#include "unit/controller/controller_fixture.h"

namespace kuvo::test {
namespace {

using channel::MethodReply;

// Shared by the tests in which the deletion fails and in which the host has no way to delete: both
// must show the same text.
constexpr const char* kCleanupFailed =
    "本机保存的登录凭据尚未删除，重新启动仍可能恢复旧会话。请重试清理；清理成功前不要将设备交给他人"
    "。";

// Starts up without a saved login, so a test begins signed out and logs in itself where it needs a
// session.
class SessionTest : public ControllerTest {
 protected:
  void SetUp() override { runTask(controller->initialize()); }
};

TEST_F(SessionTest, LoginWithRememberSavesTheSessionThenLoadsAccountAndLines) {
  runTask(controller->login("  a@example.com ", "secret", true));
  ASSERT_TRUE(controller->session().has_value());
  EXPECT_EQ(service->lastEmail, "  a@example.com ");  // the service client trims it
  // The stored text must be what savedSessionText() makes of the session, the same form that
  // startSignedIn() feeds to a start-up.
  EXPECT_EQ(host.saved, savedSessionText(service->session()));
  // Account and lines are there without another wait, because the login task ends only after
  // loading them.
  EXPECT_TRUE(controller->profile().has_value());
  EXPECT_EQ(controller->nodes().size(), 2U);
  EXPECT_FALSE(controller->accountBusy());
  EXPECT_FALSE(controller->accountMessage().has_value());
}

TEST_F(SessionTest, LoginWithoutRememberDeletesAnOlderSavedLogin) {
  // Left in place, this login could bring the older session back at the next start although the
  // user chose not to be remembered.
  host.saved = "older";
  runTask(controller->login("a@example.com", "secret", false));
  EXPECT_TRUE(controller->session().has_value());
  EXPECT_EQ(host.saved, "");
  EXPECT_EQ(host.count("saveSession"), 0);
}

TEST_F(SessionTest, EmptyFieldsAreRefusedWithoutAServiceCall) {
  // The third address consists of an ideographic space and a no-break space, so a blank address
  // has to be recognised beyond the ASCII space.
  const struct {
    const char* email;
    const char* password;
  } cases[] = {{"", "secret"}, {"  ", "secret"}, {"\u3000\u00a0", "secret"}, {"a@example.com", ""}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.email);
    runTask(controller->login(row.email, row.password, true));
    EXPECT_EQ(controller->accountMessage(), std::optional<std::string>("请输入邮箱和密码。"));
  }
  EXPECT_EQ(service->loginScript.calls, 0);
  EXPECT_FALSE(controller->session().has_value());
}

TEST_F(SessionTest, LoginFailuresBecomeTheAccountMessage) {
  // The operation goes in front of the text, the stage and the time behind it. 15001 ms shows as
  // 16 seconds, since a started second counts in full.
  service->loginScript.failures.push_back(ApiFailure("request_timeout", "服务响应超时。",
                                                     {.operation = std::string("登录"),
                                                      .stage = std::string("等待服务响应"),
                                                      .elapsedMilliseconds = 15'001}));
  runTask(controller->login("a@example.com", "secret", true));
  EXPECT_FALSE(controller->session().has_value());
  EXPECT_EQ(controller->accountMessage(),
            std::optional<std::string>("登录：服务响应超时。（等待服务响应，16 秒）"));
  EXPECT_FALSE(controller->accountBusy());
  EXPECT_EQ(host.saved, "");
}

TEST_F(SessionTest, AFailedSaveKeepsTheLoginForThisRun) {
  // Only the save is made to fail. No login is left on the machine, so the milder notice is enough
  // and no clean-up is asked for.
  host.fail("saveSession", "session_save_failed", 5);
  runTask(controller->login("a@example.com", "secret", true));
  EXPECT_TRUE(controller->session().has_value());
  EXPECT_EQ(
      controller->cleanupWarning(),
      std::optional<std::string>("本次已登录，但无法保存登录状态；退出客户端后需要重新登录。"));
  EXPECT_FALSE(controller->sessionCleanupMessage().has_value());

  // The notice is about this login: it goes with it.
  runTask(controller->logout());
  EXPECT_FALSE(controller->session().has_value());
  EXPECT_FALSE(controller->cleanupWarning().has_value());
}

TEST_F(SessionTest, AFailedSaveAndDeletionBlocksLaterLoginsUntilCleaned) {
  // With the deletion failing too, an older login may still be stored, so the clean-up notice
  // takes the place of the milder one.
  host.fail("saveSession", "session_save_failed", 5);
  host.fail("clearSession", "session_clear_failed", 5);
  runTask(controller->login("a@example.com", "secret", true));
  EXPECT_TRUE(controller->session().has_value());
  EXPECT_EQ(controller->sessionCleanupMessage(), std::optional<std::string>(kCleanupFailed));
  EXPECT_FALSE(controller->cleanupWarning().has_value());

  runTask(controller->logout());
  EXPECT_FALSE(controller->session().has_value());
  EXPECT_FALSE(controller->sessionCleanupMessage().has_value());  // the logout's deletion worked

  // A scripted failure serves one call. It is set again before the login and before the logout,
  // because each of them tries to delete the saved login.
  host.fail("clearSession", "session_clear_failed", 5);
  runTask(controller->login("a@example.com", "secret", false));
  ASSERT_EQ(controller->sessionCleanupMessage(), std::optional<std::string>(kCleanupFailed));
  host.fail("clearSession", "session_clear_failed", 5);
  runTask(controller->logout());
  ASSERT_EQ(controller->sessionCleanupMessage(), std::optional<std::string>(kCleanupFailed));
  // Signed out with the notice still standing, the next login must stop before it reaches the
  // service. The call count shows that, and the account message stays empty because the clean-up
  // notice already gives the reason.
  const int logins = service->loginScript.calls;
  runTask(controller->login("a@example.com", "secret", false));
  EXPECT_EQ(service->loginScript.calls, logins);
  EXPECT_FALSE(controller->accountMessage().has_value());

  // No failure is scripted now, so the retry deletes the login and the next login goes through.
  runTask(controller->retrySavedSessionCleanup());
  EXPECT_FALSE(controller->sessionCleanupMessage().has_value());
  runTask(controller->login("a@example.com", "secret", false));
  EXPECT_TRUE(controller->session().has_value());
}

// A host that cannot delete at all leaves the login saved: the same notice as a failed
// deletion, and the check that forgot the session still ends, so later checks run.
TEST_F(SessionTest, AHostThatCannotDeleteTheLoginShowsTheCleanupNotice) {
  runTask(controller->login("a@example.com", "secret", true));
  runTask(controller->connect());
  ASSERT_EQ(controller->phase(), CorePhase::connected);
  // A reply of another kind than a failure, so it takes its own way to the notice. It is queued
  // once, which lets the retry below succeed.
  host.scripted["clearSession"].push_back(MethodReply::notImplemented());
  service->authorizationScript.failures.push_back(ApiFailure("login_required", "请重新登录。"));
  ASSERT_TRUE(timers->fireOneShot());
  waitUntil(
      [&] { return !controller->session().has_value() && !controller->checkingAuthorization(); });
  EXPECT_EQ(controller->sessionCleanupMessage(), std::optional<std::string>(kCleanupFailed));
  EXPECT_FALSE(controller->sessionCleanupRunning());
  // The login is still stored after the session was forgotten, which is why the notice has to
  // stand.
  EXPECT_FALSE(host.saved.empty());

  runTask(controller->retrySavedSessionCleanup());
  EXPECT_FALSE(controller->sessionCleanupMessage().has_value());
  EXPECT_EQ(host.saved, "");
}

TEST_F(SessionTest, LogoutDisconnectsForgetsAndTellsTheServer) {
  runTask(controller->login("a@example.com", "secret", true));
  runTask(controller->connect());
  ASSERT_EQ(controller->phase(), CorePhase::connected);
  // Everything tied to the account must go with one logout: the core, the profile, the lines and
  // the choice among them, the lease and the saved login.
  runTask(controller->logout());
  EXPECT_EQ(controller->phase(), CorePhase::disconnected);
  EXPECT_FALSE(host.core.running);
  EXPECT_FALSE(controller->session().has_value());
  EXPECT_FALSE(controller->profile().has_value());
  EXPECT_TRUE(controller->nodes().empty());
  EXPECT_FALSE(controller->preferredTag().has_value());
  EXPECT_FALSE(controller->authorizationLease().has_value());
  EXPECT_EQ(host.saved, "");
  // The service is given the token of the session that has just ended.
  EXPECT_EQ(service->lastLogoutToken, "token-a");
}

TEST_F(SessionTest, AServerLogoutFailureOnlyWarns) {
  const struct {
    bool apiFailure;
    const char* warning;
  } cases[] = {{true, "服务器会话注销未完成，原会话仍按原到期时间失效。"},
               {false, "暂时无法确认服务器会话注销。"}};
  // The local logout succeeds in both rows, so each must log in afresh, and only the warning
  // depends on the kind of fault. An ApiFailure says that the session runs until its own expiry;
  // any other fault says only that the result cannot be confirmed.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.warning);
    runTask(controller->login("a@example.com", "secret", true));
    if (row.apiFailure)
      service->logoutScript.failures.push_back(ApiFailure("network_unavailable", "网络不可用。"));
    else
      service->logoutScript.otherFaults = 1;
    runTask(controller->logout());
    EXPECT_FALSE(controller->session().has_value());
    EXPECT_EQ(controller->cleanupWarning(), std::optional<std::string>(row.warning));
  }
}

TEST_F(SessionTest, ALogoutWhoseStopIsNotConfirmedKeepsTheSession) {
  runTask(controller->login("a@example.com", "secret", true));
  runTask(controller->connect());
  // The core may still be running after this, so logout() must stop short of forgetting anything:
  // the session and the saved login stay, and the service is not called.
  host.obeysStop = false;
  host.obeysKill = false;
  runTask(controller->logout());
  EXPECT_EQ(controller->phase(), CorePhase::failed);
  EXPECT_TRUE(controller->session().has_value());
  EXPECT_EQ(service->logoutScript.calls, 0);
  EXPECT_NE(host.saved, "");

  // And a login stays blocked meanwhile.
  EXPECT_TRUE(controller->stopUnconfirmed());
}

TEST_F(SessionTest, ALogoutDuringALoginDoesNothing) {
  // The gate keeps the login in flight, so accountBusy() is true when logout() is called.
  service->loginScript.gate = std::make_shared<Gate>();
  launch(controller->login("a@example.com", "secret", true));
  waitUntil([&] { return controller->accountBusy(); });
  runTask(controller->logout());
  // Neither a stop nor a query of the core's state: logout() gives up before it touches the host's
  // core.
  EXPECT_EQ(host.count("stopCore") + host.count("coreState"), 0);
  service->loginScript.gate->open();
  // A launched login gives nothing to wait on, so its end is read from the session, the idle
  // account and the loaded lines together.
  waitUntil([&] {
    return controller->session().has_value() && !controller->accountBusy() &&
           !controller->nodes().empty();
  });
  EXPECT_EQ(service->logoutScript.calls, 0);
}

TEST_F(SessionTest, AccountLoads) {
  runTask(controller->login("a@example.com", "secret", true));
  // A profile of another user and an outage leave the session alone and only show a message.
  // login_required ends the session, and then no account message is left.
  const struct {
    const char* name;
    std::function<void(SessionTest&)> arrange;
    bool userInitiated;
    std::optional<std::string> message;
    bool signedIn;
  } cases[] = {
      {"refresh works", [](SessionTest&) {}, true, std::nullopt, true},
      {"another user, by hand", [](SessionTest& t) { t.service->profileUserId = "user-2"; }, true,
       "账户响应身份不一致，请稍后重新刷新。", true},
      {"a temporary failure, by hand",
       [](SessionTest& t) {
         t.service->refreshScript.failures.push_back(
             ApiFailure("network_unavailable", "网络不可用。"));
       },
       true, "网络不可用。", true},
      // The session is forgotten, so the notice carries the text instead.
      {"session gone",
       [](SessionTest& t) {
         t.service->refreshScript.failures.push_back(ApiFailure("login_required", "请重新登录。"));
       },
       true, std::nullopt, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Each row starts signed in and as user-1 whatever the one before it did: the second changes
    // the profile's user and the last ends the session.
    if (!controller->session()) runTask(controller->login("a@example.com", "secret", true));
    service->profileUserId = "user-1";
    row.arrange(*this);
    runTask(controller->refreshAccount());
    EXPECT_EQ(controller->accountMessage(), row.message);
    EXPECT_EQ(controller->session().has_value(), row.signedIn);
    EXPECT_FALSE(controller->accountBusy());
  }
}

TEST_F(SessionTest, ExitAsksTheWindowOnceAndRecoversFromARefusal) {
  // Both are launched without waiting in between, so the second call comes while the first is
  // still under way.
  launch(controller->exitClient());
  launch(controller->exitClient());
  waitUntil([&] { return window.count("exitApp") == 1; });
  // Gives a second request time to show up before the count is read again.
  settle();
  EXPECT_EQ(window.count("exitApp"), 1);
  EXPECT_TRUE(controller->exiting());

  // The window is handed over at construction, so a refusing one needs a controller of its own. It
  // holds plain pointers to the hosts, and refusing is declared before other so that it is
  // destroyed after it.
  AppController::Collaborators parts;
  FakeHost refusing;
  refusing.fail("exitApp", "exit_failed");
  parts.native = &host;
  parts.window = &refusing;
  parts.api = std::make_unique<FakeService>();
  parts.timers = std::make_unique<FakeTimers>();
  AppController other(std::move(parts));
  runTask(other.exitClient());
  // exiting() must drop again, or a later attempt would be ignored like the second call above.
  EXPECT_FALSE(other.exiting());
  EXPECT_EQ(other.cleanupWarning(),
            std::optional<std::string>("无法退出客户端，请从系统托盘菜单重试。"));
}

TEST_F(SessionTest, ABrowserThatCannotOpenNamesTheWebsite) {
  // The first call shows that a browser that opens leaves no notice, so the later warning can come
  // only from the scripted failure.
  runTask(controller->openWebsite("/account"));
  EXPECT_FALSE(controller->cleanupWarning().has_value());
  ASSERT_EQ(host.count("openWebsite"), 1);
  host.fail("openWebsite", "browser_open_failed", 2);
  runTask(controller->openWebsite("/account"));
  ASSERT_TRUE(controller->cleanupWarning().has_value());
  // The text gives the configured address of the site, without the /account path that was asked
  // for.
  EXPECT_EQ(*controller->cleanupWarning(),
            "无法打开浏览器，请手动访问 " + settings::websiteUrl() + "。");
}

}  // namespace
}  // namespace kuvo::test
