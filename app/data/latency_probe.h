#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include <QHostAddress>
#include <QList>
#include <QString>

#include "models.h"

// The line menu's latency figures: the time a plain TCP handshake with each line's server
// takes, measured straight from this machine (no proxy, nothing sent, no TLS or QUIC).
namespace kuvo {

// Where one line's handshake goes.
struct LatencyTarget {
  std::string tag;
  std::string host;  // an IP literal or a domain name, as the outbound names it
  std::uint16_t port = 0;

  bool operator==(const LatencyTarget&) const = default;
};

// The line's server and port, or nothing when the line has no TCP server port to time: the
// server or port is missing or malformed, or the line runs over QUIC (hysteria, hysteria2,
// tuic, naive with quic), whose UDP port would answer a TCP handshake with a refusal or
// nothing at all although the line works.
[[nodiscard]] std::optional<LatencyTarget> latencyTarget(const ProxyNode& node);

enum class LatencyOutcome {
  measured,
  timedOut,  // the lookup or the handshake took longer than its limit
  failed,    // refused, unreachable or not resolvable
};

struct LatencyResult {
  std::string tag;
  LatencyOutcome outcome = LatencyOutcome::failed;
  // Only when measured: from the start of the handshake to its end, name lookup excluded;
  // at least 1 ms.
  std::chrono::milliseconds connectTime{0};

  bool operator==(const LatencyResult&) const = default;
};

struct LatencyLimits {
  std::chrono::milliseconds lookup{2'000};
  std::chrono::milliseconds connect{2'000};
};

// Turns host names into addresses. The system resolver in the product; tests give one they
// answer by hand.
class HostResolver {
 public:
  // Destroying it abandons the lookup: its answer is never delivered afterwards.
  class Lookup {
   public:
    virtual ~Lookup() = default;
  };

  virtual ~HostResolver() = default;

  // Delivers the addresses on a later turn of the event loop; an empty list when the name
  // does not resolve.
  [[nodiscard]] virtual std::unique_ptr<Lookup> lookup(
      const QString& name, std::function<void(QList<QHostAddress>)> answer) = 0;
};

// QHostInfo, which runs the system's own resolver on Qt's lookup threads.
class SystemHostResolver final : public HostResolver {
 public:
  [[nodiscard]] std::unique_ptr<Lookup> lookup(
      const QString& name, std::function<void(QList<QHostAddress>)> answer) override;
};

// One measurement's state, shared with its coroutines, which may outlive the probe by a turn.
struct LatencyRun;

// Times the handshakes of a set of lines, a few at a time.
class LatencyProbe {
 public:
  // Lines in progress at once, each from the start of its lookup to the end of its handshake.
  static constexpr std::size_t kMaxInFlight = 8;

  using ResultHandler = std::function<void(const LatencyResult&)>;

  explicit LatencyProbe(LatencyLimits limits = {}, std::shared_ptr<HostResolver> resolver =
                                                       std::make_shared<SystemHostResolver>());
  LatencyProbe(const LatencyProbe&) = delete;
  LatencyProbe& operator=(const LatencyProbe&) = delete;
  // Cancels the running measurement.
  ~LatencyProbe();

  // Measures every target, starting them in list order, and hands each result to onResult as
  // it arrives, never before the first turn of the event loop after this call. The task ends
  // when every target has its result, or soon after cancel(). One measurement at a time:
  // starting one cancels the one before.
  [[nodiscard]] QCoro::Task<void> measure(std::vector<LatencyTarget> targets,
                                          ResultHandler onResult);

  // Ends the running measurement: its open sockets are aborted, its lookups abandoned, and
  // its onResult is not called again, not even for a result already on its way.
  void cancel();

 private:
  LatencyLimits limits_;
  std::shared_ptr<HostResolver> resolver_;
  // Owned by the measurement's coroutines, which end soon after a cancel.
  std::weak_ptr<LatencyRun> run_;
};

// When the line menu's figures are measured. None while the core may route this machine's
// traffic: a connection starting, running or stopping, or a stop not confirmed (the probes
// would pass the core, and a connect attempt should not compete with them). None while one
// runs, and none within the interval after the last complete one ended. A measurement cut short
// by a connect does not count, so the next one may start as soon as the connection is gone.
// The figures on hand are kept through a connection.
class LatencySchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kInterval{30};

  [[nodiscard]] bool shouldMeasure(Clock::time_point now, bool coreMayRoute) const;

  void started() { running_ = true; }
  // Every target has its result.
  void finished(Clock::time_point now) {
    running_ = false;
    lastComplete_ = now;
  }
  void cancelled() { running_ = false; }
  [[nodiscard]] bool running() const { return running_; }

 private:
  bool running_ = false;
  std::optional<Clock::time_point> lastComplete_;
};

}  // namespace kuvo
