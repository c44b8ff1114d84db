// Connect and disconnect: fresh authorization, start attempts, readiness, the stop sequence.
#include <filesystem>
#include <stdexcept>
#include <utility>

#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include "app_controller.h"
#include "channel/channel_names.h"
#include "controller/controller_values.h"
#include "controller/failure_texts.h"
#include "core/singbox_config.h"
#include "data/authorization_policy.h"

namespace kuvo {
namespace {

namespace method = channel::method;
using channel::ChannelMap;
using channel::ChannelValue;

// Compared with the code of a failed start call and with the errorCode in a core state reply.
// Either match makes startWithPortRetries try again with another port.
constexpr std::string_view kPortInUse = "controller_port_in_use";

// 16 bytes from the system's secure generator, URL-safe Base64 with padding: 24 characters.
std::string makeControllerSecret() {
  QByteArray bytes(16, '\0');
  QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
  // With no option to omit it, the padding stays: 16 bytes are five groups of three plus one byte,
  // so 5 × 4 characters plus a final group of 4 that ends in two equals signs.
  const QByteArray encoded = bytes.toBase64(QByteArray::Base64UrlEncoding);
  bytes.fill('\0');
  return encoded.toStdString();
}

}  // namespace

// Runs one connect from authorization to a ready core. It takes a new connectionGeneration_, and
// after an await compares it again through currentConnection, because a disconnect or a change of
// session can run while this coroutine is suspended. A run that finds itself superseded returns
// without touching the phase, which then belongs to whoever replaced it.
QCoro::Task<void> AppController::connect() {
  if (!canConnect()) co_return;
  // Copies, because session_ and preferredTag_ can be reset by forgetSession while this run waits.
  const AccountSession session = *session_;
  const std::optional<std::string> preferred = preferredTag_;
  const std::int64_t generation = ++connectionGeneration_;
  phase_ = CorePhase::connecting;
  errorMessage_.reset();
  nodesMessage_.reset();
  cleanupWarning_.reset();
  cancelLatencies();
  emit changed();

  // Failures are carried out of the handlers in these variables because C++ does not allow
  // co_await inside a catch block, and the clean-up has to await the stop.
  std::optional<ApiFailure> apiFailure;
  std::optional<HostError> hostError;
  bool otherFailure = false;
  try {
    std::optional<OnlineNodes> online;
    std::optional<ApiFailure> onlineFailure;
    try {
      // Only an ApiFailure leads to the cached nodes. A HostError, such as a missing clock
      // reading, goes straight to the outer handlers.
      online = co_await fetchOnlineNodes(session, generation);
    } catch (const ApiFailure& failure) {
      onlineFailure = failure;
    }
    if (onlineFailure) {
      bool stale = false;
      // This can rethrow the failure it was given, which then lands in the outer ApiFailure
      // handler.
      online = co_await connectFromCache(*onlineFailure, generation, session, stale);
      if (stale) co_return;
    }
    // fetchOnlineNodes returns nothing only when the session or generation has moved on, so an
    // empty result ends the run quietly.
    if (!online || !currentConnection(generation, session)) co_return;

    std::int64_t now = co_await nowMilliseconds();
    if (!currentConnection(generation, session)) co_return;
    requireValidLease(online->lease, now);
    setNodes(online->nodes.nodes(), preferred);
    connectionLease_ = online->lease;
    const ProxyNode* selected = selectedNode();
    if (selected == nullptr) throw std::logic_error("an authorized node list is never empty");
    // Copied out of the controller's list, so the start attempts do not depend on a pointer across
    // their awaits.
    const ProxyNode node = *selected;

    co_await startWithPortRetries(generation, session, node, online->lease);
    if (!currentConnection(generation, session)) co_return;
    // The start may have taken several attempts and a long readiness wait, so the lease is
    // measured against a new clock reading before the connection is declared up.
    now = co_await nowMilliseconds();
    if (!currentConnection(generation, session)) co_return;
    requireValidLease(online->lease, now);

    // The phase has to change first: scheduleAuthorization and startTrafficIfWanted both do
    // nothing unless it is connected.
    phase_ = CorePhase::connected;
    connectedAt_ = UtcTime::now();
    connectedTag_ = preferredTag_;
    authorizationFailures_ = 0;
    scheduleAuthorization(normalAuthorizationDelay());
    startTrafficIfWanted();
    emit changed();
    co_return;
  } catch (const ApiFailure& failure) {
    apiFailure = failure;
  } catch (const HostError& error) {
    hostError = error;
  } catch (...) {
    otherFailure = true;
  }

  if (apiFailure) {
    if (!currentConnection(generation, session)) co_return;
    // After a definitive denial the cached nodes must not serve as a fallback for the next
    // connect.
    if (apiFailure->definitiveDenial()) nodesCache_.clear();
    co_await cleanupFailedConnect(generation, failureText(*apiFailure));
    // The session is dropped only after the core has been dealt with. It is compared again because
    // another session may have taken its place during the stop.
    if (apiFailure->invalidSession() && sameSession(session)) co_await forgetSession();
  } else if (hostError) {
    if (currentConnection(generation, session))
      co_await cleanupFailedConnect(generation, nativeMessage(*hostError));
  } else if (otherFailure) {
    if (currentConnection(generation, session))
      co_await cleanupFailedConnect(generation, "连接未完成，请保留此提示并重试。");
  }
  emit changed();
}

// Falls back to stored nodes after a failed online fetch. There are three outcomes: nodes with
// their lease, the original failure thrown again when the cache may not or cannot help, or an
// empty result with stale set when the connect was superseded.
QCoro::Task<std::optional<OnlineNodes>> AppController::connectFromCache(
    const ApiFailure& failure, std::int64_t generation, const AccountSession& session,
    bool& stale) {
  stale = false;
  // Checked before the cache hears of the failure, so that a superseded connect does not alter
  // what a newer session has stored.
  if (!currentConnection(generation, session)) {
    stale = true;
    co_return std::nullopt;
  }
  nodesCache_.handleFailure(failure);
  if (!AuthorizationPolicy::canUseCacheAfter(failure)) throw failure;
  const std::int64_t now = co_await nowMilliseconds();
  if (!currentConnection(generation, session)) {
    stale = true;
    co_return std::nullopt;
  }
  // Read after the await, since authorizationLease_ can be replaced or cleared while the clock is
  // being read.
  std::optional<std::string_view> entitlement;
  if (authorizationLease_) entitlement = authorizationLease_->entitlementId();
  std::optional<CachedAuthorizedNodes> cached = nodesCache_.lookup(entitlement, now, session);
  if (!cached) throw failure;
  co_return OnlineNodes{cached->authorizedNodes(), cached->lease()};
}

// Starts the core with a new port, secret and configuration per attempt. Only a port collision is
// retried; other failures go to connect at once, as does a collision on the last attempt. If
// kPortAttempts were 3, collisions at attempts 0 and 1 would be retried and one at attempt 2
// rethrown.
QCoro::Task<void> AppController::startWithPortRetries(std::int64_t generation,
                                                      AccountSession session, ProxyNode node,
                                                      AuthorizationLease lease) {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    const std::int64_t now = co_await nowMilliseconds();
    if (!currentConnection(generation, session)) co_return;
    requireValidLease(lease, now);
    const std::optional<int> port = freePort_();
    if (!port) throw std::runtime_error("no free loopback port");
    if (!currentConnection(generation, session)) co_return;
    const std::string secret = makeControllerSecret();
    const Json config =
        SingboxConfig::build(*port, secret, node, SingboxConfig::rulesDirectory(root_));
    // Must be set before the attempt, because controllerReady reads both and reports not ready
    // without them.
    controllerPort_ = *port;
    controllerSecret_ = secret;

    bool collided = false;
    try {
      const bool started = co_await startAttempt(generation, session, config, *port, lease);
      // False means superseded. Both cases return alike, and connect tells them apart with its own
      // currentConnection check.
      if (!started) co_return;
      co_return;
    } catch (const ApiFailure& failure) {
      // A collision arrives as an ApiFailure when a core state reply reports it, and as a
      // HostError when the start call itself fails with that code.
      if (failure.code() != kPortInUse || attempt == kPortAttempts - 1) throw;
      collided = true;
    } catch (const HostError& error) {
      if (error.code() != kPortInUse || attempt == kPortAttempts - 1) throw;
      collided = true;
    }
    if (!collided || !currentConnection(generation, session)) co_return;
    // The failed attempt is stopped completely before the next one begins. If that stop fails, its
    // exception ends the retries and reaches connect.
    co_await stopProcess();
    if (!currentConnection(generation, session)) co_return;
    controllerPort_.reset();
    controllerSecret_.reset();
  }
}

// Returns true once the core is ready and false when the connect was superseded; a core that does
// not get ready is reported by an exception.
QCoro::Task<bool> AppController::startAttempt(std::int64_t generation,
                                              const AccountSession& session, const Json& config,
                                              int port, const AuthorizationLease& lease) {
  ChannelMap arguments;
  arguments.set(std::string(channel::argument::kConfig), config.dump());
  arguments.set(std::string(channel::argument::kControllerPort), ChannelValue::int64(port));
  ChannelValue argument(std::move(arguments));
  (void)co_await callNative(std::string(method::kStartCore), std::move(argument));
  if (!currentConnection(generation, session)) co_return false;
  const bool ready = co_await waitUntilReady(generation, session, lease);
  // waitUntilReady returns false both on timeout and when superseded. Ruling out the second here
  // means that only a real timeout becomes core_not_ready.
  if (!currentConnection(generation, session)) co_return false;
  if (ready) co_return true;
  throw ApiFailure("core_not_ready", "代理内核未能就绪，请保留此提示后重试。");
}

// Polls until the core is running and its controller answers. The limit is tested only at the top
// of a round, so a call already under way is allowed to finish and the wait can run slightly past
// it.
QCoro::Task<bool> AppController::waitUntilReady(std::int64_t generation, AccountSession session,
                                                AuthorizationLease lease) {
  const auto throwIfFailed = [this](const ChannelValue& state) {
    // Tested before the running flag: a core that lost its port and quit would otherwise be
    // reported as core_exited, which is not retried.
    if (reply_values::text(state, "errorCode") == std::optional<std::string>(kPortInUse))
      throw ApiFailure(std::string(kPortInUse), exitMessage(state));
    if (!reply_values::isTrue(state, "running"))
      throw ApiFailure("core_exited", exitMessage(state));
  };
  QElapsedTimer stopwatch;
  stopwatch.start();
  while (true) {
    if (std::chrono::milliseconds(stopwatch.elapsed()) >= timing_.readinessLimit ||
        !currentConnection(generation, session))
      co_return false;
    const std::int64_t now = co_await nowMilliseconds();
    if (!currentConnection(generation, session)) co_return false;
    requireValidLease(lease, now);
    const ChannelValue state = co_await callNative(std::string(method::kCoreState));
    if (!currentConnection(generation, session)) co_return false;
    throwIfFailed(state);
    if (co_await controllerReady()) break;
    co_await pause(timing_.readinessPause);
  }
  // The state is read once more because the core may have quit after the earlier reading, while
  // the controller was being probed.
  const ChannelValue state = co_await callNative(std::string(method::kCoreState));
  if (!currentConnection(generation, session)) co_return false;
  throwIfFailed(state);
  co_return true;
}

QCoro::Task<bool> AppController::controllerReady() {
  // A missing port or secret counts as not ready rather than as an error, so the caller keeps
  // polling until its limit.
  if (!controllerPort_ || !controllerSecret_) co_return false;
  co_return co_await probe_->versionMatches(*controllerPort_, *controllerSecret_,
                                            "sing-box " + coreVersion_);
}

// Prefers the summary from the state reply and treats an empty one as absent. Otherwise the text
// is built from the exit code, so code 1 shows as 退出码 1 and a missing code as 退出码 未知.
std::string AppController::exitMessage(const ChannelValue& state) const {
  const std::optional<std::string> summary = reply_values::text(state, "errorSummary");
  if (summary && !summary->empty()) return *summary;
  const std::optional<std::int64_t> exitCode = reply_values::integer(state, "exitCode");
  return "代理内核已退出（退出码 " + (exitCode ? std::to_string(*exitCode) : std::string("未知")) +
         "），请保留此提示。";
}

// Callers that arrive during a disconnect await the run already in progress instead of starting a
// second stop.
QCoro::Task<void> AppController::disconnect() {
  if (!pendingDisconnect_) {
    SharedTask<void> run(runDisconnect(++disconnectRuns_));
    // A run can finish before it is stored here. Storing it then would leave a completed task that
    // later callers would join without anything being stopped.
    if (!run.isDone()) pendingDisconnect_ = run;
    co_await run;
    co_return;
  }
  // Held as a copy, since runDisconnect resets pendingDisconnect_ while this caller is still
  // waiting on it.
  const SharedTask<void> shared = *pendingDisconnect_;
  co_await shared;
}

QCoro::Task<void> AppController::runDisconnect(std::uint64_t run) {
  // Raised before anything is awaited, so a connect in progress finds itself superseded at its
  // next check and leaves the phase alone.
  ++connectionGeneration_;
  authorizationTimer_.reset();
  phase_ = CorePhase::disconnecting;
  stopTraffic();
  emit changed();

  std::optional<HostError> hostError;
  bool otherFailure = false;
  try {
    co_await stopProcess();
  } catch (const HostError& error) {
    hostError = error;
  } catch (...) {
    otherFailure = true;
  }
  if (!hostError && !otherFailure) {
    // Clears only the two notices about the core itself, so a clean-up warning picked up from the
    // state reply during the stop remains visible.
    clearRuntime();
    phase_ = CorePhase::disconnected;
    errorMessage_.reset();
  } else {
    // While this is set, selectNode and login refuse to act and coreMayRoute answers true, since
    // the core may still be running.
    stopUnconfirmed_ = true;
    phase_ = CorePhase::failed;
    errorMessage_ = hostError ? nativeMessage(*hostError)
                              : "未能确认内核已停止，请从托盘/设置退出客户端后检查网络恢复。";
    cleanupWarning_ = std::string(kStopUnconfirmedNotice);
  }
  emit changed();
  // Reset after the notification, so a disconnect requested by a listener of changed() joins this
  // run. The run number keeps it from removing a later run's entry.
  if (disconnectRuns_ == run) pendingDisconnect_.reset();
}

// Disconnects, failed connects and port retries share one stop, so overlapping requests do not
// send the stop and kill calls twice.
SharedTask<void> AppController::stopProcess() {
  if (pendingStop_) return *pendingStop_;
  SharedTask<void> run(runStop(++stopRuns_));
  if (!run.isDone()) pendingStop_ = run;
  return run;
}

QCoro::Task<void> AppController::runStop(std::uint64_t run) {
  std::exception_ptr failure;
  try {
    co_await performStop();
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before the notification because coreMayRoute consults pendingStop_; listeners would
  // otherwise still see a stop in progress. The exception is held back until both steps are done,
  // then passed to those awaiting the stop.
  if (stopRuns_ == run) pendingStop_.reset();
  emit changed();
  if (failure) std::rethrow_exception(failure);
}

// Escalates in steps: read the state, ask for a stop, wait up to stopLimit, kill, wait up to
// killLimit. It returns only after a reply that no longer shows the core running, and throws if
// neither wait sees one.
QCoro::Task<void> AppController::performStop() {
  const ChannelValue state = co_await callNative(std::string(method::kCoreState));
  if (!reply_values::isTrue(state, "running")) {
    cleanupNotice(state);
    co_return;
  }
  try {
    (void)co_await callNative(std::string(method::kStopCore));
  } catch (const HostError&) {
    // The kill below still follows.
  }
  if (co_await waitUntilStopped(timing_.stopLimit)) co_return;
  (void)co_await callNative(std::string(method::kKillCore));
  if (co_await waitUntilStopped(timing_.killLimit)) co_return;
  throw HostError("core_stop_unconfirmed", "the core did not stop");
}

// Returns true as soon as a reply no longer shows the core running. With a limit of zero it asks
// nothing and returns false.
QCoro::Task<bool> AppController::waitUntilStopped(std::chrono::milliseconds limit) {
  QElapsedTimer stopwatch;
  stopwatch.start();
  while (std::chrono::milliseconds(stopwatch.elapsed()) < limit) {
    const ChannelValue state = co_await callNative(std::string(method::kCoreState));
    if (!reply_values::isTrue(state, "running")) {
      cleanupNotice(state);
      co_return true;
    }
    co_await pause(timing_.stopPause);
  }
  co_return false;
}

// Stops the core after a failed connect and records the outcome. It does not announce the change
// itself; connect emits changed() afterwards.
QCoro::Task<void> AppController::cleanupFailedConnect(std::int64_t generation,
                                                      std::string message) {
  bool stopped = true;
  try {
    co_await stopProcess();
  } catch (...) {
    stopped = false;
  }
  // A disconnect or newer connect that began during the stop now owns the phase and messages, so
  // this one leaves them untouched.
  if (generation != connectionGeneration_) co_return;
  if (stopped) {
    clearRuntime();
    phase_ = CorePhase::failed;
    errorMessage_ = std::move(message);
    co_return;
  }
  stopUnconfirmed_ = true;
  phase_ = CorePhase::failed;
  errorMessage_ = "未能确认内核已停止，请重试断开。先前连接错误：" + message;
  cleanupWarning_ = std::string(kStopUnconfirmedNotice);
}

// To be called only once the core is known to have stopped, because it also clears
// stopUnconfirmed_. It leaves phase_ to the caller, which sets it right after.
void AppController::clearRuntime() {
  stopTraffic();
  authorizationTimer_.reset();
  controllerPort_.reset();
  controllerSecret_.reset();
  connectionLease_.reset();
  connectedTag_.reset();
  connectedAt_.reset();
  authorizationFailures_ = 0;
  stopUnconfirmed_ = false;
  // The core is known to have stopped: neither notice about it holds any more.
  (void)withdrawNotice(kStopUnconfirmedNotice);
  (void)withdrawNotice(kCoreStateUnreadableNotice);
}

// Removes the warning only while it is still exactly this notice, so a different message that
// replaced it survives. With no warning set the comparison fails and the result is false.
bool AppController::withdrawNotice(std::string_view notice) {
  if (cleanupWarning_ != notice) return false;
  cleanupWarning_.reset();
  return true;
}

void AppController::cleanupNotice(const ChannelValue& state) {
  const std::optional<std::string> warning = reply_values::text(state, "cleanupWarning");
  // An absent or empty warning leaves the current one standing rather than erasing it.
  if (warning && !warning->empty()) cleanupWarning_ = *warning;
}

}  // namespace kuvo
