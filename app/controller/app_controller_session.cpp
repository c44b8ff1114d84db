// The account session: login, logout, the profile, failures that end a session, the saved
// login, and the two host actions the pages trigger.
#include <utility>

#include "app_controller.h"
#include "channel/channel_names.h"
#include "controller/failure_texts.h"
#include "controller/saved_session.h"
#include "data/unicode_trim.h"
#include "kuvo/settings.h"

namespace kuvo {
namespace {

namespace method = channel::method;
using channel::ChannelMap;
using channel::ChannelValue;

}  // namespace

// Signs in, stores or clears the saved login, then loads the profile and the nodes. It refuses to
// run while a stop is unconfirmed or a saved login still awaits deletion, so a new session does
// not start on top of leftovers from the old one.
QCoro::Task<void> AppController::login(std::string email, std::string password, bool remember) {
  if (!initialized_ || accountBusy_ || session_ || phase_ == CorePhase::connecting ||
      phase_ == CorePhase::disconnecting || stopUnconfirmed_ || sessionCleanupRunning_ ||
      sessionCleanupMessage_)
    co_return;
  // Trimming serves only this test. The email goes to the server as typed, and a password made of
  // spaces counts as entered.
  if (trimUnicodeWhitespace(email).empty() || password.empty()) {
    accountMessage_ = "请输入邮箱和密码。";
    emit changed();
    co_return;
  }
  const std::int64_t generation = ++sessionGeneration_;
  accountBusy_ = true;
  accountMessage_.reset();
  cleanupWarning_.reset();
  emit changed();

  std::optional<ApiFailure> apiFailure;
  bool otherFailure = false;
  bool dropped = false;
  try {
    AccountSession signedIn = co_await api_->login(std::move(email), std::move(password));
    // Another session change happened during the request, so the result is discarded along with
    // any message.
    if (sessionGeneration_ != generation) {
      dropped = true;
    } else {
      nodesCache_.clear();
      setAuthorizationLease(std::nullopt);
      // Set before saving, so the user is signed in for this run even when the login cannot be
      // stored.
      session_ = signedIn;
      std::optional<HostError> saveFailure;
      if (remember) {
        ChannelMap arguments;
        arguments.set(std::string(channel::argument::kSession), savedSessionText(signedIn));
        ChannelValue argument(std::move(arguments));
        try {
          (void)co_await callNative(std::string(method::kSaveSession), std::move(argument));
        } catch (const HostError& error) {
          saveFailure = error;
        }
      } else {
        (void)co_await clearSavedSession();
      }
      if (saveFailure && sessionGeneration_ == generation) {
        // A failed save may have left an older login on the device, so it is deleted. If that
        // fails too, clearSavedSession has already set its own, more urgent message and this
        // notice is omitted.
        const bool deleted = co_await clearSavedSession();
        if (sessionGeneration_ == generation && deleted)
          cleanupWarning_ = std::string(kLoginNotSavedNotice);
      }
    }
  } catch (const ApiFailure& failure) {
    apiFailure = failure;
  } catch (...) {
    otherFailure = true;
  }
  if (dropped) co_return;
  if (sessionGeneration_ == generation) {
    if (apiFailure) accountMessage_ = failureText(*apiFailure);
    if (otherFailure) accountMessage_ = "登录失败，请重试。";
    // Must be released before loadAccount below, which returns at once while the flag is set.
    accountBusy_ = false;
    emit changed();
  }
  if (!session_ || sessionGeneration_ != generation) co_return;
  co_await loadAccount();
  // Loading the profile can itself end the session through handleFailure.
  if (session_) co_await refreshNodes();
}

// Logs out in a fixed order: stop the core, forget the session locally, then tell the server. A
// server failure leaves only a notice, and the user stays logged out on this device.
QCoro::Task<void> AppController::logout() {
  if (!session_) co_return;
  const AccountSession session = *session_;
  co_await disconnect();
  // If the stop was not confirmed the session is kept, so the user can try again.
  if (phase_ != CorePhase::disconnected || !sameSession(session)) co_return;
  co_await forgetSession();
  // Taken after forgetSession, which raises the number itself. A login during the server call
  // raises it again, and the outdated notice is then not shown.
  const std::int64_t generation = sessionGeneration_;
  accountMessage_.reset();
  std::optional<ApiFailure> apiFailure;
  bool otherFailure = false;
  try {
    co_await api_->logout(session.token());
  } catch (const ApiFailure& failure) {
    apiFailure = failure;
  } catch (...) {
    otherFailure = true;
  }
  if (sessionGeneration_ == generation) {
    if (apiFailure) cleanupWarning_ = "服务器会话注销未完成，原会话仍按原到期时间失效。";
    if (otherFailure) cleanupWarning_ = "暂时无法确认服务器会话注销。";
  }
  emit changed();
}

QCoro::Task<void> AppController::refreshAccount() {
  co_await loadAccount(true, true);
}

// Loads the profile, through refreshService when syncUsage is set and through me otherwise.
// Background loads keep ordinary failures quiet; userInitiated decides whether they appear as
// account messages.
QCoro::Task<void> AppController::loadAccount(bool syncUsage, bool userInitiated) {
  const std::int64_t generation = sessionGeneration_;
  if (!session_ || accountBusy_) co_return;
  const AccountSession session = *session_;
  accountBusy_ = true;
  if (userInitiated) accountMessage_.reset();
  emit changed();

  std::optional<ApiFailure> apiFailure;
  bool otherFailure = false;
  try {
    // g++ 12 miscompiles co_await inside a conditional expression.
    std::optional<AccountProfile> loaded;
    if (syncUsage) {
      loaded = co_await api_->refreshService(session.token());
    } else {
      loaded = co_await api_->me(session.token());
    }
    if (sameSession(session)) {
      // A profile for another user is not shown. The cached nodes are dropped and the
      // authorization is checked again, which has an effect only while connected.
      if (loaded->userId() != session.userId()) {
        if (userInitiated) accountMessage_ = "账户响应身份不一致，请稍后重新刷新。";
        nodesCache_.clear();
        start(checkAuthorization());
      } else {
        profile_ = std::move(*loaded);
        accountSyncedAt_ = UtcTime::now();
        accountMessage_.reset();
      }
    }
  } catch (const ApiFailure& failure) {
    apiFailure = failure;
  } catch (...) {
    otherFailure = true;
  }
  if (apiFailure && sameSession(session)) {
    co_await handleFailure(*apiFailure);
    if (userInitiated && sameSession(session)) accountMessage_ = failureText(*apiFailure);
  } else if (otherFailure && sameSession(session) && userInitiated) {
    accountMessage_ = "账户刷新失败，请稍后重试。";
  }
  if (sessionGeneration_ == generation) accountBusy_ = false;
  emit changed();
}

// Failures that are not definitive change nothing here beyond what the cache does with an
// authorization failure. A definitive denial clears the cache, shows the reason and ends the
// connection, and an invalid session is then forgotten as well.
QCoro::Task<void> AppController::handleFailure(ApiFailure failure, bool authorization) {
  if (authorization) nodesCache_.handleFailure(failure);
  if (!failure.definitiveDenial()) co_return;
  // Copied so that, after the disconnect, a session that has been replaced meanwhile is not the
  // one forgotten.
  const std::optional<AccountSession> session = session_;
  nodesCache_.clear();
  cleanupWarning_ = failureText(failure);
  if (phase_ == CorePhase::connected || phase_ == CorePhase::connecting || stopUnconfirmed_)
    co_await disconnect();
  if (failure.invalidSession() && session && sameSession(*session)) co_await forgetSession();
}

// Clears the session in memory before the first await, so other coroutines that resume during the
// deletion already find it gone.
QCoro::Task<void> AppController::forgetSession() {
  ++sessionGeneration_;
  nodesCache_.clear();
  setAuthorizationLease(std::nullopt);
  session_.reset();
  profile_.reset();
  preferredTag_.reset();
  accountSyncedAt_.reset();
  nodesDownloadedAt_.reset();
  authorizationCheckedAt_.reset();
  nodesMessage_.reset();
  nodes_.clear();
  (void)withdrawNotice(kLoginNotSavedNotice);
  // The runs that set these flags now see a different session generation and leave them alone, so
  // they are released here.
  accountBusy_ = false;
  nodesLoading_ = false;
  (void)co_await clearSavedSession();
  emit changed();
}

// Returns true only when the host confirmed the deletion. A call made while another deletion is
// running returns false without waiting for it. After a failure sessionCleanupMessage_ stays set,
// which blocks login until a retry succeeds.
QCoro::Task<bool> AppController::clearSavedSession() {
  if (sessionCleanupRunning_) co_return false;
  sessionCleanupRunning_ = true;
  emit changed();
  // Whatever failed (a host error, or a host that cannot delete at all), the saved login is
  // still there; passing anything else on would skip the callers' own clean-up.
  bool failed = false;
  try {
    (void)co_await callNative(std::string(method::kClearSession));
  } catch (...) {
    failed = true;
  }
  sessionCleanupRunning_ = false;
  if (failed) {
    sessionCleanupMessage_ =
        "本机保存的登录凭据尚未删除，重新启动仍可能恢复旧会话。请重试清理；清理成功前不要将设备交给"
        "他人。";
    emit changed();
    co_return false;
  }
  sessionCleanupMessage_.reset();
  emit changed();
  co_return true;
}

QCoro::Task<void> AppController::retrySavedSessionCleanup() {
  // Only a deletion that failed earlier can be retried, and not while an account operation is in
  // progress.
  if (sessionCleanupRunning_ || !sessionCleanupMessage_ || accountBusy_) co_return;
  (void)co_await clearSavedSession();
}

QCoro::Task<void> AppController::exitClient() {
  if (exiting_) co_return;
  // Stays set after a successful call, so further exit requests are ignored; only a failure
  // releases it for another try.
  exiting_ = true;
  emit changed();
  bool failed = false;
  try {
    // A missing window is turned into an exception so that it ends in the same notice as a failed
    // call.
    if (window_ == nullptr) throw MissingHostMethod(std::string(method::kExitApp));
    (void)co_await window_->invoke(std::string(method::kExitApp));
  } catch (...) {
    failed = true;
  }
  if (!failed) co_return;
  exiting_ = false;
  cleanupWarning_ = "无法退出客户端，请从系统托盘菜单重试。";
  emit changed();
}

QCoro::Task<void> AppController::openWebsite(std::string path) {
  ChannelMap arguments;
  arguments.set(std::string(channel::argument::kPath), std::move(path));
  ChannelValue argument(std::move(arguments));
  bool failed = false;
  try {
    (void)co_await callNative(std::string(method::kOpenWebsite), std::move(argument));
  } catch (...) {
    // Whatever kept the browser closed, the address is what the user needs.
    failed = true;
  }
  if (!failed) co_return;
  // Gives the site's base address, without the requested path.
  cleanupWarning_ = "无法打开浏览器，请手动访问 " + std::string(settings::websiteUrl()) + "。";
  emit changed();
}

}  // namespace kuvo
