/*
 * Turns a controller snapshot into the texts and switches of the account page, and checks what is
 * typed into its login form. The page texts are computed afresh from the arguments on each call,
 * with no state kept here. Texts for both the form and the signed-in card are filled in, and
 * showLoginForm says which of the two applies.
 */
#include "account_view.h"

#include <string>

#include "data/unicode_trim.h"
#include "kuvo/settings.h"
#include "ui/formatters.h"
#include "ui/saved_session_cleanup_message.h"

namespace kuvo {
namespace {

// The form stays locked while anything could change the account under it, including a saved
// login that still has to be deleted.
bool formBusy(const ControllerSnapshot& s) {
  // A cleanup message alone keeps the form locked, even after the cleanup has stopped running.
  return !s.initialized || transitioning(s.phase) || s.accountBusy || s.sessionCleanupRunning ||
         s.sessionCleanupMessage.has_value();
}

QString loginText(const ControllerSnapshot& s) {
  // Cleanup is tested first, so its text wins when the account is busy at the same time.
  if (s.sessionCleanupRunning) return QStringLiteral("正在清理…");
  if (transitioning(s.phase) || s.accountBusy) return QStringLiteral("正在验证…");
  return QStringLiteral("登录");
}

}  // namespace

AccountView accountView(const ControllerSnapshot& s, bool loggingOut) {
  AccountView view;
  const bool signedIn = s.session.has_value();
  view.title = QStringLiteral("账号");
  view.subtitle = signedIn ? QStringLiteral("查看当前登录信息与会话。")
                           : QStringLiteral("使用官网账号登录客户端。");

  if (auto cleanup = savedSessionCleanupMessage(s)) view.messages.push_back(*cleanup);
  // The same field carries both outcomes: with no session the text is shown as an error, with one
  // it is plain information.
  appendIfText(view.messages, s.accountMessage, signedIn ? MessageTone::info : MessageTone::error);
  appendIfText(view.messages, s.cleanupWarning, MessageTone::info);

  view.showLoginForm = !signedIn;
  view.formHeading = QStringLiteral("登录账号");
  view.emailHint = QStringLiteral("输入注册邮箱");
  view.passwordHint = QStringLiteral("输入登录密码");
  view.formEnabled = !formBusy(s);
  view.rememberLabel = QStringLiteral("记住登录");
  view.loginText = loginText(s);
  view.registerLink = QStringLiteral("前往官网注册账号 ↗");
  view.registerPath = QStringLiteral("/");

  if (signedIn) {
    // The session is read only inside this branch, since it is empty while nobody is signed in;
    // email and details then keep their defaults. A session without an e-mail shows a fixed word,
    // so the heading is never blank.
    view.email = s.session->email().empty() ? QStringLiteral("已登录")
                                            : QString::fromStdString(s.session->email());
    view.details = {
        DetailRow{QStringLiteral("账号 ID"), s.session->userId().empty()
                                                 ? QStringLiteral("待同步")
                                                 : QString::fromStdString(s.session->userId())},
        DetailRow{QStringLiteral("会话有效期"), formatDate(s.session->expiresAt())},
        DetailRow{QStringLiteral("数据同步时间"), formatDate(s.accountSyncedAt), true},
    };
  }
  view.userCaption = QStringLiteral("kuvo 认证用户");
  view.dashboardText = QStringLiteral("官网个人中心");
  view.dashboardPath = QStringLiteral("/dashboard");
  view.logoutText = loggingOut ? QStringLiteral("正在退出…") : QStringLiteral("退出登录");
  // Usable while connected: logging out disconnects first.
  view.logoutEnabled = s.initialized && !loggingOut && s.phase != CorePhase::disconnecting;

  view.logoutDialogTitle = QStringLiteral("退出登录？");
  view.logoutDialogText = QStringLiteral("将断开当前连接，并清除本机登录信息。");
  view.logoutDialogCancel = QStringLiteral("取消");
  view.logoutDialogConfirm = QStringLiteral("退出登录");

  view.policyLinks = policyLinks(false);
  view.supportLine = supportEmailLine(settings::kSupportEmail);
  return view;
}

QString emailError(const QString& email) {
  // Only the presence of an @ is checked: "a@b" passes, while "abc" and blank input get the
  // message.
  if (loginEmail(email).contains(QLatin1Char('@'))) return {};
  return QStringLiteral("请输入注册邮箱。");
}

QString passwordError(const QString& password) {
  // The password is taken as typed, without trimming, so a single space counts as input.
  if (!password.isEmpty()) return {};
  return QStringLiteral("请输入密码。");
}

QString loginEmail(const QString& email) {
  // The trimmed view may point into this string, so it needs a name and must live until fromUtf8
  // has copied the bytes. The size is passed because a view need not end in a zero byte.
  const std::string utf8 = email.toStdString();
  const std::string_view trimmed = trimUnicodeWhitespace(utf8);
  return QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size()));
}

PasswordToggle passwordToggle(bool obscured) {
  // The eye shows the present state, while the tooltip names what a click will do.
  if (obscured) return PasswordToggle{.openEye = true, .tooltip = QStringLiteral("显示密码")};
  return PasswordToggle{.openEye = false, .tooltip = QStringLiteral("隐藏密码")};
}

}  // namespace kuvo
