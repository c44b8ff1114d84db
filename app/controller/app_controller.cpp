/*
 * Prepares the client at start-up, watches the core or the idle session once a poll interval, and
 * gives the pages plain calls that start coroutines. The constructor fills in missing
 * collaborators; initialize() then reads the host's bootstrap reply and saved session before it
 * starts the poll timer. Other flows can run during every wait, so the poll steps compare the
 * generation, phase, session or lease they saw earlier before they act on a reply. Outcomes land
 * in phase_ and the message fields, and changed() announces them.
 */
#include "app_controller.h"

#include <chrono>
#include <random>
#include <regex>
#include <stdexcept>
#include <utility>

#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

#include "async/launch.h"
#include "channel/channel_names.h"
#include "controller/controller_values.h"
#include "controller/failure_texts.h"
#include "controller/saved_session.h"

namespace kuvo {
namespace {

namespace method = channel::method;
using channel::ChannelValue;

// The engine is shared because copies of a std::function copy its captures: all copies then
// continue one random sequence instead of repeating it. Both ends of the range can be drawn.
std::function<int(int, int)> defaultUniform() {
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(*engine);
  };
}

// The whole text must match: "1.4.2" and "1.4.2+17" pass, while "1.4", "v1.4.2" and "1.4.2-beta"
// do not.
bool isReleaseVersion(const std::string& text) {
  static const std::regex pattern(R"(^[0-9]+\.[0-9]+\.[0-9]+(?:\+[0-9]+)?$)");
  return std::regex_match(text, pattern);
}

QString qText(const std::optional<std::string>& text) {
  return text ? QString::fromStdString(*text) : QString();
}

// A fault of the host's reply that is not an error reply: the caller's generic path.
class UnexpectedReply : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

// Listening on port 0 lets the system pick the port. The number is read before close(), as a
// closed server reports 0.
std::optional<int> freeLoopbackPort() {
  QTcpServer listener;
  if (!listener.listen(QHostAddress(QHostAddress::LocalHost), 0)) return std::nullopt;
  const int port = listener.serverPort();
  listener.close();
  return port;
}

// The native channel is dereferenced here, so it must not be null, and it must outlive the
// controller.
AppController::AppController(Collaborators collaborators, QObject* parent)
    : QObject(parent),
      native_(*collaborators.native),
      window_(collaborators.window),
      api_(std::move(collaborators.api)),
      probe_(std::move(collaborators.probe)),
      timers_(std::move(collaborators.timers)),
      updates_(std::move(collaborators.updates)),
      uniform_(std::move(collaborators.uniform)),
      freePort_(std::move(collaborators.freePort)),
      timing_(collaborators.timing),
      trafficTimers_(std::move(collaborators.trafficTimers)),
      latencyProbe_(std::move(collaborators.latency)) {
  if (!api_) api_ = std::make_unique<DesktopApiService>();
  if (!probe_) probe_ = std::make_unique<VersionProbe>();
  if (!timers_) timers_ = std::make_unique<QtTimerSource>();
  if (!updates_) updates_ = std::make_unique<ClientUpdateController>();
  if (!uniform_) uniform_ = defaultUniform();
  if (!freePort_) freePort_ = &freeLoopbackPort;
  if (!latencyProbe_) latencyProbe_ = std::make_unique<LatencyProbe>();
  if (!trafficTimers_) trafficTimers_ = std::make_unique<QtTimerSource>();
  // The monitor is given a reference to the timer source, so this has to follow the defaults
  // above. The members are declared in the same order, which destroys the monitor before its
  // timers.
  trafficMonitor_ = std::make_unique<TrafficMonitor>(
      *trafficTimers_,
      [this](const std::optional<TrafficFigures>& figures) { reportTraffic(figures); });
  QObject::connect(updates_.get(), &ClientUpdateController::changed, this, &AppController::changed);
}

AppController::~AppController() = default;

// A failed phase permits another attempt, but not while a stop is pending or unconfirmed, because
// the old core may still be running.
bool AppController::canConnect() const {
  return initialized_ && elevated_ && session_ && selectedNode() != nullptr &&
         (phase_ == CorePhase::disconnected || phase_ == CorePhase::failed) && !nodesLoading_ &&
         !stopUnconfirmed_ && !pendingStop_;
}

// The pointer leads into nodes_ and is good only until that list changes, so don't keep it across
// a wait. It is null when the preferred tag is not in the list.
const ProxyNode* AppController::selectedNode() const {
  if (!preferredTag_) return nullptr;
  for (const ProxyNode& node : nodes_) {
    if (node.tag() == *preferredTag_) return &node;
  }
  return nullptr;
}

QCoro::Task<void> AppController::initialize() {
  std::optional<HostError> hostError;
  bool otherFailure = false;
  try {
    const ChannelValue bootstrap = co_await callNative(std::string(method::kBootstrap));
    if (!bootstrap.isNull() && bootstrap.asMap() == nullptr)
      throw UnexpectedReply("bootstrap reply is not a map");
    elevated_ = reply_values::isTrue(bootstrap, "elevated");
    const ChannelValue* root = reply_values::member(bootstrap, "root");
    if (root != nullptr && !root->isNull() && root->asString() == nullptr)
      throw UnexpectedReply("bootstrap root is not text");
    root_ = root != nullptr && root->asString() != nullptr ? *root->asString() : std::string();
    // A missing, null or empty root all end here. Throwing a HostError sends it through
    // nativeMessage(), whereas a root of the wrong type gets the generic text.
    if (root_.empty()) throw HostError("bootstrap_failed", "bootstrap reply without a root");
    const std::optional<std::string> version = reply_values::text(bootstrap, "version");
    // With any other version text, version_ keeps its initial value and the service is not told
    // one; the update check starts either way.
    if (version && isReleaseVersion(*version)) {
      version_ = *version;
      api_->setVersion(version_);
    }
    updates_->start(version_);

    const ChannelValue saved = co_await callNative(std::string(method::kLoadSession));
    if (!saved.isNull() && saved.asString() == nullptr)
      throw UnexpectedReply("saved session is not text");
    const std::string savedText = saved.isNull() ? std::string() : *saved.asString();
    if (!savedText.empty()) {
      std::optional<AccountSession> restored = readSavedSession(savedText);
      if (restored) {
        session_ = std::move(restored);
      } else {
        (void)co_await clearSavedSession();
      }
    }
    // This is the last step of the try block, so a failed start-up leaves no poll running. Ticks
    // may already arrive while the account and nodes load below.
    pollTimer_ = timers_->startPeriodic(timing_.pollInterval, [this] { start(poll()); });
  } catch (const HostError& error) {
    hostError = error;
  } catch (...) {
    otherFailure = true;
  }
  if (hostError) {
    errorMessage_ = nativeMessage(*hostError);
    phase_ = CorePhase::failed;
  } else if (otherFailure) {
    errorMessage_ = "无法准备客户端，请保留此提示并重新启动。";
    phase_ = CorePhase::failed;
  }
  // Set after a failure too, once phase and message are in place, so listeners to changed() see
  // them together.
  initialized_ = true;
  emit changed();
  if (!session_) co_return;
  co_await loadAccount();
  // Checked again because the session may have ended during the wait above.
  if (session_) co_await refreshNodes();
}

QCoro::Task<void> AppController::poll() {
  // A host call can take longer than the poll interval; ticks that come meanwhile are skipped, not
  // queued.
  if (polling_) co_return;
  if (phase_ == CorePhase::connecting || phase_ == CorePhase::disconnecting) co_return;
  const std::int64_t generation = connectionGeneration_;
  polling_ = true;
  std::optional<HostError> hostError;
  try {
    if (phase_ == CorePhase::connected || stopUnconfirmed_) {
      co_await watchCore(generation);
    } else {
      co_await watchIdleSession();
    }
  } catch (const HostError& error) {
    hostError = error;
  } catch (...) {
    // The next tick runs normally.
  }
  // The error is shown only if it belongs to the connection this tick began with; a late reply
  // must not put a warning on a newer one.
  if (hostError && connectionGeneration_ == generation &&
      (phase_ == CorePhase::connected || stopUnconfirmed_)) {
    cleanupWarning_ = std::string(kCoreStateUnreadableNotice);
    emit changed();
  }
  polling_ = false;
}

QCoro::Task<void> AppController::watchCore(std::int64_t generation) {
  const ChannelValue state = co_await callNative(std::string(method::kCoreState));
  if (connectionGeneration_ != generation || !(phase_ == CorePhase::connected || stopUnconfirmed_))
    co_return;
  // This also settles an unconfirmed stop: once the core is seen not running, the runtime state is
  // cleared.
  if (!reply_values::isTrue(state, "running")) {
    phase_ = CorePhase::failed;
    errorMessage_ = exitMessage(state);
    clearRuntime();
    emit changed();
    co_return;
  }
  if (withdrawNotice(kCoreStateUnreadableNotice)) {
    // It had taken the place of the stop notice, whose condition may still hold.
    if (stopUnconfirmed_) cleanupWarning_ = std::string(kStopUnconfirmedNotice);
    emit changed();
  }
  const std::int64_t now = co_await nowMilliseconds();
  // Narrower than the check above, since the lease matters only to a live connection and not to a
  // stop still being confirmed.
  if (connectionGeneration_ != generation || phase_ != CorePhase::connected) co_return;
  if (handlingLeaseExpiry_) co_return;
  if (session_ && connectionLease_ && !connectionLease_->isExpired(now)) co_return;

  handlingLeaseExpiry_ = true;
  nodesCache_.clear();
  // Held back so that the flag is lowered first; left raised, it would make later ticks return
  // before the lease check. The exception then goes on to poll().
  std::exception_ptr escaped;
  try {
    co_await handleLeaseExpiry(now);
  } catch (...) {
    escaped = std::current_exception();
  }
  handlingLeaseExpiry_ = false;
  if (escaped) std::rethrow_exception(escaped);
}

QCoro::Task<void> AppController::handleLeaseExpiry(std::int64_t nowMillis) {
  if (!session_ || !connectionLease_) {
    cleanupWarning_ = "当前连接缺少有效授权，请断开后重新登录。";
    co_await disconnect();
    co_return;
  }
  // The failure is carried out of the handler because co_await is not allowed inside a catch
  // block. If the lease proves valid, nothing more happens.
  std::optional<ApiFailure> expired;
  try {
    requireValidLease(*connectionLease_, nowMillis);
  } catch (const ApiFailure& failure) {
    expired = failure;
  }
  if (expired) co_await handleFailure(*expired, true);
}

QCoro::Task<void> AppController::watchIdleSession() {
  if (!session_ || !authorizationLease_) co_return;
  const AccountSession session = *session_;
  // The serial shows whether the lease was replaced during the wait, even by one with equal
  // contents.
  const std::uint64_t lease = authorizationLeaseSerial_;
  const std::int64_t now = co_await nowMilliseconds();
  if (!sameSession(session) || authorizationLeaseSerial_ != lease || !authorizationLease_)
    co_return;
  const TrustedDeadline& deadline = authorizationLease_->sessionDeadline();
  // The start is included and the end is not: with a span of 1000 to 5000, 1000 and 4999 pass,
  // while 5000 ends the session. So does 999, a reading from before the span.
  if (now >= deadline.startMillis() && now < deadline.endMillis()) co_return;
  ApiFailure expired("session_expired", "已确认的登录会话期限已到，请重新登录。");
  co_await handleFailure(std::move(expired));
}

QCoro::Task<ChannelValue> AppController::callNative(std::string method, ChannelValue argument) {
  return native_.invoke(std::move(method), std::move(argument));
}

QCoro::Task<void> AppController::pause(std::chrono::milliseconds delay) {
  // Timed on this object, so a destroyed controller is never resumed.
  struct Sleep {
    QObject* context;
    std::chrono::milliseconds delay;
    // Always suspends, so even a zero delay goes through the event loop.
    [[nodiscard]] bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const {
      QTimer::singleShot(delay, Qt::PreciseTimer, context, [waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}
  };
  Sleep sleep{this, delay};
  co_await sleep;
}

// Uses launch()'s default handler: an escaped exception stops a debug build and is dropped where
// Qt's asserts are compiled out.
void AppController::start(QCoro::Task<void> task) {
  launch(std::move(task));
}

// QCoro tasks start eagerly, so connect() has already run to its first suspension when start()
// receives it. The same holds for the calls below.
void AppController::startConnect() {
  start(connect());
}
void AppController::startDisconnect() {
  start(disconnect());
}
// The conversions make UTF-8 copies that the coroutine owns, so it does not depend on the page's
// strings after this returns.
void AppController::startLogin(const QString& email, const QString& password, bool remember) {
  start(login(email.toStdString(), password.toStdString(), remember));
}
void AppController::startLogout() {
  start(logout());
}
void AppController::startRefreshAccount() {
  start(refreshAccount());
}
void AppController::startRetrySavedSessionCleanup() {
  start(retrySavedSessionCleanup());
}
void AppController::startExitClient() {
  start(exitClient());
}
void AppController::startOpenWebsite(const QString& path) {
  start(openWebsite(path.toStdString()));
}
void AppController::startRefreshNodes() {
  start(refreshNodes());
}

void AppController::startMeasureLatencies() {
  start(measureLatencies());
}

// Runs to its end before returning, unlike the start calls, as selectNode() is no coroutine.
void AppController::chooseNode(const QString& tag) {
  selectNode(tag.toStdString());
}

// Gives an empty text when signed out; the optional messages below do the same through qText()
// when unset.
QString AppController::emailText() const {
  return session_ ? QString::fromStdString(session_->email()) : QString();
}
QString AppController::preferredTagText() const {
  return qText(preferredTag_);
}
QString AppController::connectedTagText() const {
  return qText(connectedTag_);
}
QString AppController::errorMessageText() const {
  return qText(errorMessage_);
}
QString AppController::accountMessageText() const {
  return qText(accountMessage_);
}
QString AppController::nodesMessageText() const {
  return qText(nodesMessage_);
}
QString AppController::cleanupWarningText() const {
  return qText(cleanupWarning_);
}
QString AppController::sessionCleanupMessageText() const {
  return qText(sessionCleanupMessage_);
}
QString AppController::versionText() const {
  return QString::fromStdString(version_);
}
QString AppController::coreVersionText() const {
  return QString::fromStdString(coreVersion_);
}

}  // namespace kuvo
