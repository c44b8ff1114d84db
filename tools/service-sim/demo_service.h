#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "http_request.h"
#include "http_response.h"

namespace kuvo::sim {

// The state of the demo account's plan as the service reports it.
enum class PlanState {
  active,     // lines authorised until the entitlement's expiry
  pending,    // bought, not yet provisioned
  expired,    // the entitlement's term is over
  revoked,    // withdrawn by the service (refund, abuse)
  exhausted,  // the period's traffic is used up
  none,       // the account has no plan at all
};

[[nodiscard]] std::optional<PlanState> planStateFromText(const QByteArray& text);

// The service itself, without its transport: the desktop API, the subscription server and the
// release manifest, answering from one demo account kept in memory.
class DemoService {
 public:
  DemoService(QString email, QString password);

  // The authority (host:port) the service's own addresses point at.
  void setAuthority(const QByteArray& authority) { authority_ = authority; }

  [[nodiscard]] HttpResponse handle(const HttpRequest& request);

  // Back to the state right after construction (sessions dropped, clock and plan restored).
  void reset();
  // Makes every session expire now; returns how many there were.
  int expireSessions();
  void setPlanState(PlanState state);
  void setEntitlementId(const QString& id) { entitlementId_ = id; }
  void setEntitlementExpiry(const QDateTime& expiresAt) { entitlementExpiresAt_ = expiresAt; }
  void setUsage(std::int64_t usedBytes, std::optional<std::int64_t> quotaBytes = std::nullopt);
  void setManifestEnabled(bool enabled) { manifestEnabled_ = enabled; }
  void setManifestVersion(const QString& version) { manifestVersion_ = version; }
  void rotateSubscriptionToken();
  // Shifts the service's clock against the machine's, as a server with its own time would be.
  void setClockOffset(std::chrono::milliseconds offset) { clockOffset_ = offset; }

  [[nodiscard]] QDateTime now() const;
  [[nodiscard]] const QString& email() const { return email_; }
  [[nodiscard]] const QString& password() const { return password_; }
  [[nodiscard]] const QByteArray& subscriptionToken() const { return subscriptionToken_; }
  [[nodiscard]] PlanState planState();
  [[nodiscard]] std::int64_t usedBytes() const { return usedBytes_; }
  [[nodiscard]] std::size_t sessionCount() const { return sessions_.size(); }
  // The path with the subscription token replaced, fit for a log line.
  [[nodiscard]] QByteArray redacted(const QByteArray& path) const;

 private:
  struct Session {
    QDateTime expiresAt;
  };

  [[nodiscard]] HttpResponse api(const HttpRequest& request);
  [[nodiscard]] HttpResponse login(const HttpRequest& request);
  [[nodiscard]] HttpResponse profile(const Session& session);
  [[nodiscard]] HttpResponse authorization();
  [[nodiscard]] HttpResponse subscription(const HttpRequest& request);
  [[nodiscard]] HttpResponse manifest(const HttpRequest& request, bool windows) const;
  [[nodiscard]] const Session* session(const HttpRequest& request);
  void refreshUsage();

  QString email_;
  QString password_;
  QString userId_;
  QByteArray authority_;
  std::chrono::milliseconds clockOffset_{0};
  std::map<QByteArray, Session> sessions_;
  QByteArray initialSubscriptionToken_;
  QByteArray subscriptionToken_;
  PlanState planState_ = PlanState::active;
  QString entitlementId_;
  QDateTime entitlementExpiresAt_;
  std::int64_t quotaBytes_ = 0;
  std::int64_t usedBytes_ = 0;
  QDateTime usageObservedAt_;
  bool manifestEnabled_ = true;
  QString manifestVersion_;
};

}  // namespace kuvo::sim
