#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>

#include "async/shared_task.h"
#include "controller/account_service.h"
#include "controller/controller_probe.h"
#include "controller/core_phase.h"
#include "controller/failure_texts.h"
#include "controller/host_channel.h"
#include "controller/timer_source.h"
#include "controller/traffic_monitor.h"
#include "data/api_failure.h"
#include "data/authorized_nodes_cache.h"
#include "data/client_update.h"
#include "data/latency_probe.h"
#include "data/models.h"
#include "data/trusted_time.h"
#include "data/utc_time.h"

namespace kuvo {

// A node list downloaded under a lease.
struct OnlineNodes {
  AuthorizedNodes nodes;
  AuthorizationLease lease;
};

// A loopback port the system reports free, or none; nothing holds it once this returns.
std::optional<int> freeLoopbackPort();

// The one owner of the application's state and the driver of every flow: start-up and the
// poll, connect and disconnect, the account session, the node list and the authorization
// upkeep. Pages read its fields and call its operations; no operation throws to a page, every
// outcome becomes a field and a changed() notification. Everything runs on the event loop of
// the thread that made it; consistency comes from busy flags, the two generation counters and
// identity checks after every wait.
class AppController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool initialized READ initialized NOTIFY changed)
  Q_PROPERTY(bool exiting READ exiting NOTIFY changed)
  Q_PROPERTY(bool elevated READ elevated NOTIFY changed)
  Q_PROPERTY(int phase READ phaseIndex NOTIFY changed)
  Q_PROPERTY(bool accountBusy READ accountBusy NOTIFY changed)
  Q_PROPERTY(bool nodesLoading READ nodesLoading NOTIFY changed)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
  Q_PROPERTY(QString email READ emailText NOTIFY changed)
  Q_PROPERTY(QString preferredTag READ preferredTagText NOTIFY changed)
  Q_PROPERTY(QString connectedTag READ connectedTagText NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
  Q_PROPERTY(QString accountMessage READ accountMessageText NOTIFY changed)
  Q_PROPERTY(QString nodesMessage READ nodesMessageText NOTIFY changed)
  Q_PROPERTY(QString cleanupWarning READ cleanupWarningText NOTIFY changed)
  Q_PROPERTY(QString sessionCleanupMessage READ sessionCleanupMessageText NOTIFY changed)
  Q_PROPERTY(bool sessionCleanupRunning READ sessionCleanupRunning NOTIFY changed)
  Q_PROPERTY(QString version READ versionText NOTIFY changed)
  Q_PROPERTY(QString coreVersion READ coreVersionText CONSTANT)
  Q_PROPERTY(bool stopUnconfirmed READ stopUnconfirmed NOTIFY changed)
  Q_PROPERTY(bool canConnect READ canConnect NOTIFY changed)

 public:
  // Production values; tests shorten them, the code never does.
  struct Timing {
    std::chrono::milliseconds pollInterval{1'000};
    std::chrono::milliseconds readinessLimit{10'000};
    std::chrono::milliseconds readinessPause{200};
    std::chrono::milliseconds stopPause{100};
    std::chrono::milliseconds stopLimit{3'000};
    std::chrono::milliseconds killLimit{2'000};
  };

  // What the controller talks to. Only the two channels are required; the rest default to the
  // real service client, probe, timers, release check and random source.
  struct Collaborators {
    HostChannel* native = nullptr;
    HostChannel* window = nullptr;
    std::unique_ptr<AccountService> api;
    std::unique_ptr<ControllerProbe> probe;
    std::unique_ptr<TimerSource> timers;
    std::unique_ptr<ClientUpdateController> updates;
    std::unique_ptr<LatencyProbe> latency;
    // The traffic stream's back-off and silence timers; Qt's when not given. Apart from
    // `timers`, whose every timer the controller's own schedule accounts for.
    std::unique_ptr<TimerSource> trafficTimers;
    // A whole number uniformly drawn from [low, high].
    std::function<int(int low, int high)> uniform;
    // A free loopback port, or none; freeLoopbackPort when not given.
    std::function<std::optional<int>()> freePort;
    Timing timing;
  };

  static constexpr int kPortAttempts = 3;
  static constexpr std::chrono::seconds kBusyRecheckDelay{60};
  static constexpr std::chrono::seconds kAuthorizationBaseDelay{300};
  static constexpr int kAuthorizationJitterSeconds = 30;

  explicit AppController(Collaborators collaborators, QObject* parent = nullptr);
  ~AppController() override;

  // --- state -------------------------------------------------------------------------------
  [[nodiscard]] bool initialized() const { return initialized_; }
  [[nodiscard]] bool exiting() const { return exiting_; }
  [[nodiscard]] bool elevated() const { return elevated_; }
  [[nodiscard]] CorePhase phase() const { return phase_; }
  [[nodiscard]] int phaseIndex() const { return static_cast<int>(phase_); }
  [[nodiscard]] bool accountBusy() const { return accountBusy_; }
  [[nodiscard]] bool nodesLoading() const { return nodesLoading_; }
  [[nodiscard]] const std::optional<AccountSession>& session() const { return session_; }
  [[nodiscard]] const std::optional<AccountProfile>& profile() const { return profile_; }
  [[nodiscard]] const std::vector<ProxyNode>& nodes() const { return nodes_; }
  [[nodiscard]] const std::optional<std::string>& preferredTag() const { return preferredTag_; }
  [[nodiscard]] const std::optional<std::string>& connectedTag() const { return connectedTag_; }
  [[nodiscard]] const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  [[nodiscard]] const std::optional<std::string>& accountMessage() const { return accountMessage_; }
  [[nodiscard]] const std::optional<std::string>& nodesMessage() const { return nodesMessage_; }
  [[nodiscard]] const std::optional<std::string>& cleanupWarning() const { return cleanupWarning_; }
  [[nodiscard]] const std::optional<std::string>& sessionCleanupMessage() const {
    return sessionCleanupMessage_;
  }
  [[nodiscard]] bool sessionCleanupRunning() const { return sessionCleanupRunning_; }
  [[nodiscard]] std::optional<UtcTime> connectedAt() const { return connectedAt_; }
  [[nodiscard]] std::optional<UtcTime> accountSyncedAt() const { return accountSyncedAt_; }
  [[nodiscard]] std::optional<UtcTime> nodesDownloadedAt() const { return nodesDownloadedAt_; }
  [[nodiscard]] std::optional<UtcTime> authorizationCheckedAt() const {
    return authorizationCheckedAt_;
  }
  [[nodiscard]] const std::string& version() const { return version_; }
  [[nodiscard]] const std::string& coreVersion() const { return coreVersion_; }
  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] std::int64_t connectionGeneration() const { return connectionGeneration_; }
  [[nodiscard]] std::int64_t sessionGeneration() const { return sessionGeneration_; }
  [[nodiscard]] bool polling() const { return polling_; }
  [[nodiscard]] bool checkingAuthorization() const { return checkingAuthorization_; }
  [[nodiscard]] int authorizationFailures() const { return authorizationFailures_; }
  [[nodiscard]] std::optional<int> controllerPort() const { return controllerPort_; }
  [[nodiscard]] bool hasControllerSecret() const { return controllerSecret_.has_value(); }
  [[nodiscard]] const std::optional<AuthorizationLease>& connectionLease() const {
    return connectionLease_;
  }
  [[nodiscard]] const std::optional<AuthorizationLease>& authorizationLease() const {
    return authorizationLease_;
  }
  [[nodiscard]] bool stopUnconfirmed() const { return stopUnconfirmed_; }
  [[nodiscard]] bool stopPending() const { return pendingStop_.has_value(); }
  [[nodiscard]] bool authorizationScheduled() const { return authorizationTimer_ != nullptr; }
  [[nodiscard]] ClientUpdateController& updates() { return *updates_; }
  [[nodiscard]] AuthorizedNodesCache& nodesCache() { return nodesCache_; }

  // The running connection's traffic while the core's figures arrive.
  [[nodiscard]] const std::optional<TrafficFigures>& traffic() const { return traffic_; }
  // Whether anyone can see the live figures (the window is shown). The stream from the core
  // runs only then: hidden, the figures are withdrawn and nothing of the stream is read; shown
  // again, it starts afresh with the core's totals. On by default.
  void setTrafficWanted(bool wanted);
  // The lines' latency by tag: none while a line is being measured.
  using LineLatencyResults = std::map<std::string, std::optional<LatencyResult>>;
  [[nodiscard]] const LineLatencyResults& lineLatencies() const { return lineLatencies_; }
  // The figures are older than the connection being made, run or stopped, or than a stop that
  // is not confirmed.
  [[nodiscard]] bool latenciesBeforeConnecting() const;

  [[nodiscard]] bool canConnect() const;
  // The first node whose tag is the preferred one.
  [[nodiscard]] const ProxyNode* selectedNode() const;

  // --- operations ----------------------------------------------------------------------------
  [[nodiscard]] QCoro::Task<void> initialize();
  [[nodiscard]] QCoro::Task<void> connect();
  // Concurrent calls share one run; never fails.
  [[nodiscard]] QCoro::Task<void> disconnect();
  [[nodiscard]] QCoro::Task<void> login(std::string email, std::string password, bool remember);
  [[nodiscard]] QCoro::Task<void> logout();
  [[nodiscard]] QCoro::Task<void> refreshAccount();
  [[nodiscard]] QCoro::Task<void> retrySavedSessionCleanup();
  [[nodiscard]] QCoro::Task<void> exitClient();
  [[nodiscard]] QCoro::Task<void> openWebsite(std::string path);
  [[nodiscard]] QCoro::Task<void> refreshNodes();
  void selectNode(const std::string& tag);

  // The same operations for the pages, started without waiting.
  Q_INVOKABLE void startConnect();
  Q_INVOKABLE void startDisconnect();
  Q_INVOKABLE void startLogin(const QString& email, const QString& password, bool remember);
  Q_INVOKABLE void startLogout();
  Q_INVOKABLE void startRefreshAccount();
  Q_INVOKABLE void startRetrySavedSessionCleanup();
  Q_INVOKABLE void startExitClient();
  Q_INVOKABLE void startOpenWebsite(const QString& path);
  Q_INVOKABLE void startRefreshNodes();
  Q_INVOKABLE void chooseNode(const QString& tag);
  // Measures the lines' latency, unless that was done in the last half minute or a connection
  // is being made, runs or is being stopped (or its stop is not confirmed).
  Q_INVOKABLE void startMeasureLatencies();

 signals:
  void changed();
  // Each second while connected; kept apart from changed so that the pages are not rebuilt.
  void trafficChanged();
  void latenciesChanged();

 private:
  // poll and start-up
  [[nodiscard]] QCoro::Task<void> poll();
  [[nodiscard]] QCoro::Task<void> watchCore(std::int64_t generation);
  [[nodiscard]] QCoro::Task<void> watchIdleSession();
  [[nodiscard]] QCoro::Task<void> handleLeaseExpiry(std::int64_t nowMillis);
  [[nodiscard]] QCoro::Task<void> afterInitialize();

  // connection lifecycle
  [[nodiscard]] QCoro::Task<void> runConnect();
  [[nodiscard]] QCoro::Task<std::optional<OnlineNodes>> connectFromCache(
      const ApiFailure& failure, std::int64_t generation, const AccountSession& session,
      bool& stale);
  [[nodiscard]] QCoro::Task<void> startWithPortRetries(std::int64_t generation,
                                                       AccountSession session, ProxyNode node,
                                                       AuthorizationLease lease);
  // False when the attempt ended because the connection went stale.
  [[nodiscard]] QCoro::Task<bool> startAttempt(std::int64_t generation,
                                               const AccountSession& session, const Json& config,
                                               int port, const AuthorizationLease& lease);
  [[nodiscard]] QCoro::Task<bool> waitUntilReady(std::int64_t generation, AccountSession session,
                                                 AuthorizationLease lease);
  [[nodiscard]] QCoro::Task<bool> controllerReady();
  [[nodiscard]] std::string exitMessage(const channel::ChannelValue& state) const;
  [[nodiscard]] QCoro::Task<void> runDisconnect(std::uint64_t run);
  [[nodiscard]] SharedTask<void> stopProcess();
  [[nodiscard]] QCoro::Task<void> runStop(std::uint64_t run);
  [[nodiscard]] QCoro::Task<void> performStop();
  [[nodiscard]] QCoro::Task<bool> waitUntilStopped(std::chrono::milliseconds limit);
  [[nodiscard]] QCoro::Task<void> cleanupFailedConnect(std::int64_t generation,
                                                       std::string message);
  void clearRuntime();
  // live traffic and line latency
  void reportTraffic(const std::optional<TrafficFigures>& figures);
  void stopTraffic();
  void startTrafficIfWanted();
  // A connection is being made, runs or is being stopped, or its stop is not confirmed.
  [[nodiscard]] bool coreMayRoute() const;
  [[nodiscard]] QCoro::Task<void> measureLatencies();
  void cancelLatencies();
  void cleanupNotice(const channel::ChannelValue& state);
  // Removes the notice when it is still the one shown; true when it was.
  bool withdrawNotice(std::string_view notice);

  // Notices of a lasting condition: each goes when the condition it reports has ended.
  static constexpr std::string_view kStopUnconfirmedNotice =
      "停止尚未确认，请重试断开，或从托盘/设置退出客户端。";
  static constexpr std::string_view kCoreStateUnreadableNotice =
      "暂时无法读取内核状态，请断开，或从托盘/设置退出客户端后重新启动。";
  static constexpr std::string_view kLoginNotSavedNotice =
      "本次已登录，但无法保存登录状态；退出客户端后需要重新登录。";

  // account session
  [[nodiscard]] QCoro::Task<void> runLogin(std::string email, std::string password, bool remember);
  [[nodiscard]] QCoro::Task<void> loadAccount(bool syncUsage = false, bool userInitiated = false);
  [[nodiscard]] QCoro::Task<void> handleFailure(ApiFailure failure, bool authorization = false);
  [[nodiscard]] QCoro::Task<void> forgetSession();
  [[nodiscard]] QCoro::Task<bool> clearSavedSession();

  // node list and authorization upkeep
  [[nodiscard]] QCoro::Task<std::optional<OnlineNodes>> fetchOnlineNodes(
      AccountSession session, std::optional<std::int64_t> generation = std::nullopt);
  void setNodes(std::vector<ProxyNode> nodes,
                const std::optional<std::string>& preferred = std::nullopt);
  [[nodiscard]] bool sameSession(const AccountSession& session) const;
  [[nodiscard]] bool currentConnection(std::int64_t generation,
                                       const AccountSession& session) const;
  [[nodiscard]] QCoro::Task<AuthorizationLease> acceptAuthorization(AccountSession session,
                                                                    AuthorizationGrant grant,
                                                                    TrustedTime trustedTime);
  void requireValidLease(const AuthorizationLease& lease, std::int64_t nowMillis);
  [[nodiscard]] QCoro::Task<std::int64_t> nowMilliseconds();
  void scheduleAuthorization(std::chrono::milliseconds delay);
  [[nodiscard]] QCoro::Task<void> checkAuthorization();
  [[nodiscard]] std::chrono::seconds normalAuthorizationDelay();
  void setAuthorizationLease(std::optional<AuthorizationLease> lease);

  // host calls
  [[nodiscard]] QCoro::Task<channel::ChannelValue> callNative(std::string method,
                                                              channel::ChannelValue argument = {});
  [[nodiscard]] QCoro::Task<void> pause(std::chrono::milliseconds delay);
  void start(QCoro::Task<void> task);

  // QML-facing text forms
  [[nodiscard]] bool signedIn() const { return session_.has_value(); }
  [[nodiscard]] QString emailText() const;
  [[nodiscard]] QString preferredTagText() const;
  [[nodiscard]] QString connectedTagText() const;
  [[nodiscard]] QString errorMessageText() const;
  [[nodiscard]] QString accountMessageText() const;
  [[nodiscard]] QString nodesMessageText() const;
  [[nodiscard]] QString cleanupWarningText() const;
  [[nodiscard]] QString sessionCleanupMessageText() const;
  [[nodiscard]] QString versionText() const;
  [[nodiscard]] QString coreVersionText() const;

  HostChannel& native_;
  HostChannel* window_;
  std::unique_ptr<AccountService> api_;
  std::unique_ptr<ControllerProbe> probe_;
  std::unique_ptr<TimerSource> timers_;
  std::unique_ptr<ClientUpdateController> updates_;
  std::function<int(int, int)> uniform_;
  std::function<std::optional<int>()> freePort_;
  Timing timing_;
  AuthorizedNodesCache nodesCache_{AuthorizedNodesCache::kDefaultMaxAge};

  bool initialized_ = false;
  bool exiting_ = false;
  bool elevated_ = false;
  CorePhase phase_ = CorePhase::disconnected;
  bool accountBusy_ = false;
  bool nodesLoading_ = false;
  std::optional<AccountSession> session_;
  std::optional<AccountProfile> profile_;
  std::vector<ProxyNode> nodes_;
  std::optional<std::string> preferredTag_;
  std::optional<std::string> connectedTag_;
  std::optional<std::string> errorMessage_;
  std::optional<std::string> accountMessage_;
  std::optional<std::string> nodesMessage_;
  std::optional<std::string> cleanupWarning_;
  std::optional<std::string> sessionCleanupMessage_;
  bool sessionCleanupRunning_ = false;
  std::optional<UtcTime> connectedAt_;
  std::optional<UtcTime> accountSyncedAt_;
  std::optional<UtcTime> nodesDownloadedAt_;
  std::optional<UtcTime> authorizationCheckedAt_;
  std::string version_ = "未知";
  const std::string coreVersion_{kCoreVersion};
  std::string root_;
  std::int64_t connectionGeneration_ = 0;
  std::int64_t sessionGeneration_ = 0;
  bool polling_ = false;
  bool checkingAuthorization_ = false;
  bool handlingLeaseExpiry_ = false;
  int authorizationFailures_ = 0;
  std::optional<int> controllerPort_;
  std::optional<std::string> controllerSecret_;
  std::optional<AuthorizationLease> connectionLease_;
  std::optional<AuthorizationLease> authorizationLease_;
  // Tells one assignment of authorizationLease_ from another, like object identity would.
  std::uint64_t authorizationLeaseSerial_ = 0;
  bool stopUnconfirmed_ = false;
  std::optional<SharedTask<void>> pendingStop_;
  std::uint64_t stopRuns_ = 0;
  std::unique_ptr<TimerSource::Timer> authorizationTimer_;
  std::optional<SharedTask<void>> pendingDisconnect_;
  std::uint64_t disconnectRuns_ = 0;
  std::unique_ptr<TimerSource::Timer> pollTimer_;
  std::unique_ptr<TimerSource> trafficTimers_;
  std::unique_ptr<TrafficMonitor> trafficMonitor_;
  std::optional<TrafficFigures> traffic_;
  bool trafficWanted_ = true;
  std::unique_ptr<LatencyProbe> latencyProbe_;
  LatencySchedule latencySchedule_;
  LineLatencyResults lineLatencies_;
  std::uint64_t latencyRuns_ = 0;
};

}  // namespace kuvo
