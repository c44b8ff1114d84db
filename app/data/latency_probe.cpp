#include "latency_probe.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include <qcoro/qcorotimer.h>
#include <QAbstractSocket>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include "async/wakeup.h"

namespace kuvo {

struct LatencyRun {
  LatencyLimits limits;
  std::shared_ptr<HostResolver> resolver;
  std::vector<LatencyTarget> targets;
  std::size_t next = 0;
  LatencyProbe::ResultHandler onResult;
  bool cancelled = false;
  // The waits of the running workers, so a cancel ends them all at once.
  std::vector<Wakeup*> sleepers;

  // Not onResult's release: cancel() may be called from inside it.
  void cancel() {
    cancelled = true;
    for (Wakeup* sleeper : sleepers)
      sleeper->wake();
  }
};

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Their server ports speak UDP.
constexpr std::array<std::string_view, 3> kQuicTypes = {"hysteria", "hysteria2", "tuic"};
// What the core dials for an ssh line without a port.
constexpr std::uint16_t kSshDefaultPort = 22;

[[nodiscard]] std::optional<std::uint16_t> portNumber(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto port = value.get<std::uint64_t>();
    if (port < 1 || port > 65'535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  }
  const auto port = value.get<std::int64_t>();
  if (port < 1 || port > 65'535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

[[nodiscard]] bool runsOverQuic(const ProxyNode& node) {
  if (std::ranges::find(kQuicTypes, node.type()) != kQuicTypes.end()) return true;
  if (node.type() != "naive") return false;
  const auto quic = node.outbound().find("quic");
  return quic != node.outbound().end() && quic->is_boolean() && quic->get<bool>();
}

[[nodiscard]] LatencyResult resultOf(const LatencyTarget& target, LatencyOutcome outcome,
                                     milliseconds connectTime = milliseconds(0)) {
  return LatencyResult{target.tag, outcome, connectTime};
}

// The answer goes nowhere once the context is gone, whether or not the abort came in time.
class QtLookup final : public HostResolver::Lookup {
 public:
  ~QtLookup() override {
    if (id >= 0) QHostInfo::abortHostLookup(id);
  }

  QObject context;
  int id = -1;
};

// Keeps a worker's wait where cancel() finds it, for as long as the worker runs.
class Sleeper {
 public:
  Sleeper(LatencyRun& run, Wakeup& wakeup) : run_(run), wakeup_(wakeup) {
    run_.sleepers.push_back(&wakeup_);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  ~Sleeper() { std::erase(run_.sleepers, &wakeup_); }

 private:
  LatencyRun& run_;
  Wakeup& wakeup_;
};

enum class Ending {
  connected,
  failed,
  timedOut,
  cancelled,
};

struct Attempt {
  Ending ending = Ending::failed;
  Clock::duration took{};
};

// Makes `limit` a one-shot time limit that sets `expired` and wakes the waiting coroutine.
void expireInto(QTimer& limit, bool& expired, Wakeup& wakeup) {
  limit.setSingleShot(true);
  limit.setTimerType(Qt::PreciseTimer);
  QObject::connect(&limit, &QTimer::timeout, &limit, [&expired, &wakeup] {
    expired = true;
    wakeup.wake();
  });
}

QCoro::Task<Attempt> handshake(LatencyRun& run, Wakeup& wakeup, const QHostAddress& address,
                               std::uint16_t port, Clock::time_point deadline) {
  if (Clock::now() >= deadline) co_return Attempt{Ending::timedOut};
  // Declared before the socket, whose handlers write to them.
  std::optional<Clock::time_point> connectedAt;
  bool failed = false;
  bool timedOut = false;
  QTimer limit;
  expireInto(limit, timedOut, wakeup);
  QTcpSocket socket;
  socket.setProxy(QNetworkProxy::NoProxy);
  // The time is taken in the handler, not after the resumption a turn later.
  QObject::connect(&socket, &QAbstractSocket::connected, &socket, [&] {
    connectedAt = Clock::now();
    wakeup.wake();
  });
  QObject::connect(&socket, &QAbstractSocket::errorOccurred, &socket, [&] {
    failed = true;
    wakeup.wake();
  });
  const Clock::time_point startedAt = Clock::now();
  limit.start(std::chrono::ceil<milliseconds>(deadline - startedAt));
  socket.connectToHost(address, port);
  while (!connectedAt && !failed && !timedOut && !run.cancelled)
    co_await wakeup;
  // Nothing is sent: the handshake is all that is timed.
  socket.abort();
  if (run.cancelled) co_return Attempt{Ending::cancelled};
  if (connectedAt && *connectedAt < deadline)
    co_return Attempt{Ending::connected, *connectedAt - startedAt};
  if (connectedAt || timedOut) co_return Attempt{Ending::timedOut};
  co_return Attempt{Ending::failed};
}

// Nothing when the run was cancelled meanwhile.
QCoro::Task<std::optional<LatencyResult>> measureOne(LatencyRun& run, Wakeup& wakeup,
                                                     const LatencyTarget& target) {
  const QString host = QString::fromStdString(target.host);
  QList<QHostAddress> addresses;
  if (QHostAddress literal; literal.setAddress(host)) {
    addresses.append(literal);
  } else {
    // Declared before the lookup, whose answer writes to it.
    std::optional<QList<QHostAddress>> answer;
    bool timedOut = false;
    QTimer limit;
    expireInto(limit, timedOut, wakeup);
    limit.start(run.limits.lookup);
    std::unique_ptr<HostResolver::Lookup> lookup =
        run.resolver->lookup(host, [&](QList<QHostAddress> found) {
          answer = std::move(found);
          wakeup.wake();
        });
    while (!answer && !timedOut && !run.cancelled)
      co_await wakeup;
    lookup.reset();
    if (run.cancelled) co_return std::nullopt;
    if (!answer) co_return resultOf(target, LatencyOutcome::timedOut);
    addresses = std::move(*answer);
  }
  addresses.removeIf([](const QHostAddress& address) {
    return address.protocol() != QAbstractSocket::IPv4Protocol &&
           address.protocol() != QAbstractSocket::IPv6Protocol;
  });

  // One limit for the whole handshake; an address that fails at once (no route to its address
  // family, say) hands the rest of it to the next one.
  const Clock::time_point deadline = Clock::now() + run.limits.connect;
  for (const QHostAddress& address : addresses) {
    const Attempt attempt = co_await handshake(run, wakeup, address, target.port, deadline);
    switch (attempt.ending) {
      case Ending::cancelled:
        co_return std::nullopt;
      case Ending::connected: {
        const auto took = std::max(milliseconds(1), std::chrono::round<milliseconds>(attempt.took));
        co_return resultOf(target, LatencyOutcome::measured, took);
      }
      case Ending::timedOut:
        co_return resultOf(target, LatencyOutcome::timedOut);
      case Ending::failed:
        break;
    }
  }
  co_return resultOf(target, LatencyOutcome::failed);
}

QCoro::Task<void> work(std::shared_ptr<LatencyRun> run) {
  Wakeup wakeup;
  const Sleeper sleeper(*run, wakeup);
  while (!run->cancelled && run->next < run->targets.size()) {
    const LatencyTarget& target = run->targets[run->next++];
    const std::optional<LatencyResult> result = co_await measureOne(*run, wakeup, target);
    if (!result || run->cancelled) co_return;
    run->onResult(*result);
  }
}

QCoro::Task<void> runAll(std::shared_ptr<LatencyRun> run) {
  // The first results come on a later turn, never inside the caller's measure().
  co_await QCoro::sleepFor(milliseconds(0));
  if (run->cancelled) co_return;
  const std::size_t count = std::min(LatencyProbe::kMaxInFlight, run->targets.size());
  std::vector<QCoro::Task<void>> workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    workers.push_back(work(run));
  try {
    for (QCoro::Task<void>& worker : workers)
      co_await std::move(worker);
  } catch (...) {
    // A handler that threw ends the whole measurement.
    run->cancel();
    throw;
  }
  run->onResult = nullptr;
}

}  // namespace

std::optional<LatencyTarget> latencyTarget(const ProxyNode& node) {
  const Json& outbound = node.outbound();
  if (!outbound.is_object() || runsOverQuic(node)) return std::nullopt;
  const auto server = outbound.find("server");
  if (server == outbound.end() || !server->is_string()) return std::nullopt;
  const auto& host = server->get_ref<const std::string&>();
  if (host.empty()) return std::nullopt;
  const auto port = outbound.find("server_port");
  std::optional<std::uint16_t> number;
  if (port != outbound.end()) {
    number = portNumber(*port);
  } else if (node.type() == "ssh") {
    number = kSshDefaultPort;
  }
  if (!number) return std::nullopt;
  return LatencyTarget{node.tag(), host, *number};
}

std::unique_ptr<HostResolver::Lookup> SystemHostResolver::lookup(
    const QString& name, std::function<void(QList<QHostAddress>)> answer) {
  auto pending = std::make_unique<QtLookup>();
  pending->id = QHostInfo::lookupHost(
      name, &pending->context, [answer = std::move(answer)](const QHostInfo& info) {
        answer(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>{});
      });
  return pending;
}

LatencyProbe::LatencyProbe(LatencyLimits limits, std::shared_ptr<HostResolver> resolver)
    : limits_(limits), resolver_(std::move(resolver)) {}

LatencyProbe::~LatencyProbe() {
  cancel();
}

QCoro::Task<void> LatencyProbe::measure(std::vector<LatencyTarget> targets,
                                        ResultHandler onResult) {
  cancel();
  auto run = std::make_shared<LatencyRun>();
  run->limits = limits_;
  run->resolver = resolver_;
  run->targets = std::move(targets);
  run->onResult = std::move(onResult);
  run_ = run;
  return runAll(std::move(run));
}

void LatencyProbe::cancel() {
  if (const std::shared_ptr<LatencyRun> run = run_.lock()) run->cancel();
  run_.reset();
}

bool LatencySchedule::shouldMeasure(Clock::time_point now, bool coreMayRoute) const {
  if (coreMayRoute || running_) return false;
  return !lastComplete_ || now - *lastComplete_ >= kInterval;
}

}  // namespace kuvo
