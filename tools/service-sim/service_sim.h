#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include "demo_service.h"
#include "fault.h"
#include "http_request.h"
#include "http_response.h"

class QSslServer;
class QTcpSocket;

namespace kuvo::sim {

// The local HTTPS service on 127.0.0.1: the desktop API, the subscription server and the
// release manifest of DemoService behind a small HTTP/1.1 server (one request per connection),
// with faults injected in front of it and a control API under /_sim/.
class ServiceSim : public QObject {
 public:
  struct Options {
    QString email = QStringLiteral("demo@kuvo.run");
    QString password = QStringLiteral("kuvo-demo");
    QString certificateDir = defaultCertificateDir();  // server.pem, server.key, ca.pem
  };
  // One answered (or dropped) request as a log may show it: no token, no body.
  struct Served {
    QByteArray method;
    QByteArray path;  // the subscription token replaced by <token>
    int status = 0;   // 0: no answer (a fault closed or reset it, or the client left first)
  };

  explicit ServiceSim(QObject* parent = nullptr);
  explicit ServiceSim(Options options, QObject* parent = nullptr);
  ~ServiceSim() override;

  [[nodiscard]] bool listen(quint16 port = 0);
  [[nodiscard]] const QString& errorString() const { return error_; }
  [[nodiscard]] quint16 port() const;
  [[nodiscard]] QString authority() const;  // 127.0.0.1:port
  [[nodiscard]] QUrl url(const QString& path = QStringLiteral("/")) const;
  [[nodiscard]] QString caFile() const;
  [[nodiscard]] static QString defaultCertificateDir();

  // Told of every request once it is answered or dropped.
  void setObserver(std::function<void(const Served&)> observer) { observer_ = std::move(observer); }
  [[nodiscard]] const std::vector<Served>& served() const { return served_; }

  void addFault(Fault fault) { faults_.push_back(std::move(fault)); }
  void clearFaults() { faults_.clear(); }
  // The next count connections are reset (RST) once the client's first TLS bytes arrive,
  // before the server answers them; no request exists yet, so no path can choose them.
  void resetHandshakes(int count) { pendingHandshakeResets_ = std::max(count, 0); }
  // Connections reset so; they never reach served().
  [[nodiscard]] int handshakeResets() const { return handshakeResets_; }
  // Connections past the handshake the server still holds, so that a test can see it let go
  // of a stalled or streaming answer once the client left.
  [[nodiscard]] int openConnections() const { return openConnections_; }
  // Account, plan, manifest, clock, faults, handshake resets and the served log as they were
  // at the start.
  void reset();
  int expireSessions() { return service_.expireSessions(); }
  void setPlanState(PlanState state) { service_.setPlanState(state); }
  void setEntitlementId(const QString& id) { service_.setEntitlementId(id); }
  void setEntitlementExpiry(const QDateTime& at) { service_.setEntitlementExpiry(at); }
  void setUsage(std::int64_t usedBytes, std::optional<std::int64_t> quotaBytes = std::nullopt) {
    service_.setUsage(usedBytes, quotaBytes);
  }
  void setManifestEnabled(bool enabled) { service_.setManifestEnabled(enabled); }
  void setManifestVersion(const QString& version) { service_.setManifestVersion(version); }
  void rotateSubscriptionToken() { service_.rotateSubscriptionToken(); }
  void setClockOffset(std::chrono::milliseconds offset) { service_.setClockOffset(offset); }

  [[nodiscard]] const QString& email() const { return service_.email(); }
  [[nodiscard]] const QString& password() const { return service_.password(); }
  [[nodiscard]] const QByteArray& subscriptionToken() const { return service_.subscriptionToken(); }
  [[nodiscard]] std::size_t sessionCount() const { return service_.sessionCount(); }
  [[nodiscard]] PlanState planState() { return service_.planState(); }
  [[nodiscard]] std::int64_t usedBytes() const { return service_.usedBytes(); }

 private:
  bool interceptHandshake(qintptr descriptor);
  void accept();
  void dispatch(QTcpSocket* socket, const HttpRequest& request);
  [[nodiscard]] std::optional<Fault> takeFault(const HttpRequest& request);
  [[nodiscard]] HttpResponse control(const HttpRequest& request);
  void act(QTcpSocket* socket, const HttpRequest& request, const Fault& fault);
  enum class Ending {
    close,          // after the whole answer
    truncate,       // after half the body, though the head declared all of it
    truncateReset,  // the same, but reset rather than closed
    linger,         // after the client stops sending, or kLinger
  };
  void send(QTcpSocket* socket, const HttpRequest& request, const HttpResponse& response,
            Ending ending = Ending::close);
  void stall(QTcpSocket* socket, const HttpRequest& request, const HttpResponse& response,
             std::int64_t declaredLength);
  void stream(QTcpSocket* socket, const HttpRequest& request, const HttpResponse& response,
              std::int64_t bodyLength);
  void record(const HttpRequest& request, int status);

  static constexpr qsizetype kMaxBodyBytes = 64 * 1024;
  static constexpr std::chrono::seconds kIdleTimeout{30};
  static constexpr std::chrono::seconds kLinger{2};
  static constexpr std::chrono::minutes kStallLinger{10};

  DemoService service_;
  QSslServer* server_;
  QString certificateDir_;
  QString error_;
  bool certificatesLoaded_ = false;
  std::deque<Fault> faults_;
  int pendingHandshakeResets_ = 0;
  int handshakeResets_ = 0;
  int openConnections_ = 0;
  std::vector<Served> served_;
  std::function<void(const Served&)> observer_;
};

}  // namespace kuvo::sim
