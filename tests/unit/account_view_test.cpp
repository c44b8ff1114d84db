/*
 * Checks how accountView turns a controller snapshot and a logging-out flag into the account
 * page's texts, messages and enabled states, and how the login form's input is checked. Most tests
 * are tables whose cases set just the snapshot fields that matter and leave the rest at their
 * defaults. Each case starts from its own input, so their order is free. Texts are compared in
 * full, so a change of wording has to be made here too.
 */
#include "ui/account_view.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kuvo/settings.h"
#include "unit/view_test_support.h"

namespace kuvo {
namespace {

using test::at;
using test::fakeSession;

class AccountViewTest : public test::ViewTest {};

// The presence of a session alone switches the subtitle and the form; the title stays the same.
TEST_F(AccountViewTest, SubtitleAndContentFollowTheSession) {
  const AccountView signedOut = accountView({.initialized = true}, false);
  EXPECT_EQ(signedOut.title, "账号");
  EXPECT_EQ(signedOut.subtitle, "使用官网账号登录客户端。");
  EXPECT_TRUE(signedOut.showLoginForm);

  const AccountView signedIn = accountView({.initialized = true, .session = fakeSession()}, false);
  EXPECT_EQ(signedIn.title, "账号");
  EXPECT_EQ(signedIn.subtitle, "查看当前登录信息与会话。");
  EXPECT_FALSE(signedIn.showLoginForm);
}

TEST_F(AccountViewTest, LoginFormTexts) {
  const AccountView view = accountView({.initialized = true}, false);
  EXPECT_EQ(view.formHeading, "登录账号");
  EXPECT_EQ(view.emailHint, "输入注册邮箱");
  EXPECT_EQ(view.passwordHint, "输入登录密码");
  EXPECT_EQ(view.rememberLabel, "记住登录");
  EXPECT_EQ(view.registerLink, "前往官网注册账号 ↗");
  EXPECT_EQ(view.registerPath, "/");
}

TEST_F(AccountViewTest, FormIsLockedWhileAnythingCouldChangeTheAccount) {
  struct Case {
    const char* name;
    ControllerSnapshot snapshot;
    bool enabled;
    const char* button;
  };
  // The button's text has an order of precedence: a running cleanup shows 正在清理… even during an
  // account request. Before start-up and with a failed cleanup the form is locked but the button
  // keeps its usual text. An empty cleanup message still locks the form, because its presence
  // counts and not its content.
  const Case cases[] = {
      {"idle", {.initialized = true}, true, "登录"},
      {"failed connection", {.initialized = true, .phase = CorePhase::failed}, true, "登录"},
      {"before start-up", {}, false, "登录"},
      {"connecting", {.initialized = true, .phase = CorePhase::connecting}, false, "正在验证…"},
      {"disconnecting",
       {.initialized = true, .phase = CorePhase::disconnecting},
       false,
       "正在验证…"},
      {"account request running", {.initialized = true, .accountBusy = true}, false, "正在验证…"},
      {"cleanup running", {.initialized = true, .sessionCleanupRunning = true}, false, "正在清理…"},
      {"cleanup running during an account request",
       {.initialized = true, .accountBusy = true, .sessionCleanupRunning = true},
       false,
       "正在清理…"},
      {"cleanup failed, not yet retried",
       {.initialized = true, .sessionCleanupMessage = "无法清除本机保存的登录。"},
       false,
       "登录"},
      {"cleanup message present but empty",
       {.initialized = true, .sessionCleanupMessage = ""},
       false,
       "登录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccountView view = accountView(c.snapshot, false);
    EXPECT_EQ(view.formEnabled, c.enabled);
    EXPECT_EQ(view.loginText, c.button);
  }
}

TEST_F(AccountViewTest, MessagesAndTheirTones) {
  struct Case {
    const char* name;
    ControllerSnapshot snapshot;
    std::vector<PageMessage> expected;
  };
  // The first case fixes the order: cleanup, then account message, then warning. It also shows the
  // running cleanup disabling its button. The account message is an error without a session and
  // information with one.
  const Case cases[] = {
      {"signed out: the account message is an error",
       {.initialized = true,
        .accountMessage = "邮箱或密码错误。",
        .cleanupWarning = "已断开连接。",
        .sessionCleanupMessage = "无法清除本机保存的登录。",
        .sessionCleanupRunning = true},
       {{.text = "无法清除本机保存的登录。",
         .tone = MessageTone::warning,
         .action = PageMessage::Action::retrySessionCleanup,
         .actionText = "正在清理…",
         .actionEnabled = false},
        {.text = "邮箱或密码错误。", .tone = MessageTone::error},
        {.text = "已断开连接。", .tone = MessageTone::info}}},
      {"signed in: the account message is information",
       {.initialized = true, .session = fakeSession(), .accountMessage = "账户暂时无法刷新。"},
       {{.text = "账户暂时无法刷新。", .tone = MessageTone::info}}},
      {"empty texts show nothing",
       {.initialized = true,
        .accountMessage = "",
        .cleanupWarning = "",
        .sessionCleanupMessage = ""},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole lists are compared, so an extra message, a swapped pair or a field that should have
    // kept its default fails too.
    EXPECT_EQ(accountView(c.snapshot, false).messages, c.expected);
  }
}

TEST_F(AccountViewTest, SignedInDetails) {
  struct Case {
    const char* name;
    AccountSession session;
    std::optional<UtcTime> syncedAt;
    const char* email;
    const char* userId;
    const char* synced;
  };
  const Case cases[] = {
      {"complete", fakeSession("user@example.test", "u-1001"), at("2025-03-07T01:05:00Z"),
       "user@example.test", "u-1001", "2025-03-07 09:05"},
      {"no e-mail, no id, never synced", fakeSession("", ""), std::nullopt, "已登录", "待同步",
       "暂未取得"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccountView view = accountView(
        {.initialized = true, .session = c.session, .accountSyncedAt = c.syncedAt}, false);
    EXPECT_EQ(view.email, c.email);
    EXPECT_EQ(view.userCaption, "kuvo 认证用户");
    // The rows are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(view.details.size(), 3u);
    EXPECT_EQ(view.details[0].label, "账号 ID");
    EXPECT_EQ(view.details[0].value, c.userId);
    EXPECT_EQ(view.details[1].label, "会话有效期");
    // The same in both cases, since fakeSession gets only an e-mail and an id and supplies the
    // expiry itself.
    EXPECT_EQ(view.details[1].value, "2025-04-01 20:30");
    EXPECT_EQ(view.details[2].label, "数据同步时间");
    EXPECT_EQ(view.details[2].value, c.synced);
    // Only the final row may be marked last; a row added at the end has to take the mark over.
    EXPECT_FALSE(view.details[0].isLast);
    EXPECT_FALSE(view.details[1].isLast);
    EXPECT_TRUE(view.details[2].isLast);
    EXPECT_EQ(view.dashboardText, "官网个人中心");
    EXPECT_EQ(view.dashboardPath, "/dashboard");
  }
}

TEST_F(AccountViewTest, LogoutButtonIsUsableWhileConnectedButNotWhileStopping) {
  struct Case {
    const char* name;
    ControllerSnapshot snapshot;
    bool loggingOut;
    const char* text;
    bool enabled;
  };
  // Connecting or a running account request leaves the button usable; disconnecting and the time
  // before start-up disable it with its text unchanged. The logging-out flag alone changes the
  // text as well.
  const Case cases[] = {
      {"idle", {.initialized = true}, false, "退出登录", true},
      {"connected", {.initialized = true, .phase = CorePhase::connected}, false, "退出登录", true},
      {"connecting",
       {.initialized = true, .phase = CorePhase::connecting},
       false,
       "退出登录",
       true},
      {"account request running",
       {.initialized = true, .accountBusy = true},
       false,
       "退出登录",
       true},
      {"disconnecting",
       {.initialized = true, .phase = CorePhase::disconnecting},
       false,
       "退出登录",
       false},
      {"before start-up", {}, false, "退出登录", false},
      {"logging out", {.initialized = true}, true, "正在退出…", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are const and leave the session out, so a copy is made and signed in here for all
    // of them.
    ControllerSnapshot snapshot = c.snapshot;
    snapshot.session = fakeSession();
    const AccountView view = accountView(snapshot, c.loggingOut);
    EXPECT_EQ(view.logoutText, c.text);
    EXPECT_EQ(view.logoutEnabled, c.enabled);
  }
}

TEST_F(AccountViewTest, LogoutConfirmationTexts) {
  const AccountView view = accountView({.initialized = true, .session = fakeSession()}, false);
  EXPECT_EQ(view.logoutDialogTitle, "退出登录？");
  EXPECT_EQ(view.logoutDialogText, "将断开当前连接，并清除本机登录信息。");
  EXPECT_EQ(view.logoutDialogCancel, "取消");
  EXPECT_EQ(view.logoutDialogConfirm, "退出登录");
}

TEST_F(AccountViewTest, PolicyLinksWithoutRefund) {
  // A default snapshot is enough: links and support line need neither start-up nor a session.
  const AccountView view = accountView({}, false);
  // The list is compared exactly and in order. Two entries lead to /privacy on purpose of the
  // expected list, so paths are not unique keys.
  const std::vector<PolicyLink> expected = {
      {"隐私说明", "/privacy"},
      {"服务条款", "/terms"},
      {"联系支持与隐私申请", "/privacy"},
  };
  EXPECT_EQ(view.policyLinks, expected);
  // The address is passed with its length, so the conversion does not rely on a terminating null.
  EXPECT_EQ(view.supportLine,
            QStringLiteral("支持邮箱：") +
                QString::fromUtf8(settings::kSupportEmail.data(), settings::kSupportEmail.size()) +
                QStringLiteral("（忘记密码时也可联系）"));
}

TEST(LoginFormValidationTest, EmailNeedsAnAtSignAndLosesSurroundingBlanks) {
  struct Case {
    const char* name;
    QString input;
    const char* error;
    const char* sent;
  };
  // Both functions get the same raw input. emailError asks for no more than an at sign, so "@"
  // alone passes. loginEmail trims, including the ideographic space, but does not validate:
  // "user.example.test" comes back unchanged although it has an error.
  const Case cases[] = {
      {"plain address", "user@example.test", "", "user@example.test"},
      {"blanks around", "  user@example.test\t", "", "user@example.test"},
      {"ideographic space around", QStringLiteral("\u3000user@example.test\u3000"), "",
       "user@example.test"},
      {"only the at sign", "@", "", "@"},
      {"no at sign", "user.example.test", "请输入注册邮箱。", "user.example.test"},
      {"empty", "", "请输入注册邮箱。", ""},
      {"blanks only", "   ", "请输入注册邮箱。", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(emailError(c.input), c.error);
    EXPECT_EQ(loginEmail(c.input), c.sent);
  }
}

// Unlike the e-mail, the password is not trimmed before the check: three blanks are accepted.
TEST(LoginFormValidationTest, PasswordOnlyNeedsToBeNonEmpty) {
  struct Case {
    QString input;
    const char* error;
  };
  const Case cases[] = {
      {"", "请输入密码。"},
      {"   ", ""},
      {"fake-password", ""},
  };
  for (const Case& c : cases) {
    // The trace shows the input's length, which tells the cases apart: 0, 3 and 13.
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(passwordError(c.input), c.error);
  }
}

// The argument says whether the password is hidden now, while the tooltip names what a click would
// do: true gives 显示密码.
TEST(LoginFormValidationTest, PasswordToggleOffersTheOtherState) {
  const PasswordToggle hidden = passwordToggle(true);
  EXPECT_TRUE(hidden.openEye);
  EXPECT_EQ(hidden.tooltip, "显示密码");
  const PasswordToggle shown = passwordToggle(false);
  EXPECT_FALSE(shown.openEye);
  EXPECT_EQ(shown.tooltip, "隐藏密码");
}

}  // namespace
}  // namespace kuvo
