#include "traffic_monitor.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include <qcoro/qcorotask.h>

#include "async/launch.h"
#include "async/wakeup.h"
#include "data/http_exchange.h"
#include "data/traffic_stream.h"

// The controller is reached through the service's exchange() rather than a socket of our own:
// curl's HTTP/1.1 and chunked decoding are already proven there, and so are its reset-or-close
// faults. exchange() allows plain http only when asked and only to 127.0.0.1, so every other
// request keeps its https-only guarantee.

namespace kuvo {
namespace {

using std::chrono::milliseconds;

// The controller's answer cannot be used and will not mend itself: a refusal, another status,
// or figures we cannot read.
struct Unusable {};

// How one pass of reading the totals and streaming ended.
enum class Outcome {
  dropped,   // closed, reset, silent or unreachable: worth opening again
  unusable,  // give up for this start
};

std::int64_t saturatingAdd(std::int64_t total, std::int64_t rate) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return rate > kMax - total ? kMax : total + rate;
}

}  // namespace

struct TrafficMonitor::Session {
  Session(TimerSource& timerSource, Report reportTo, Limits chosen, int controllerPort,
          std::string bearer)
      : timers(timerSource),
        report(std::move(reportTo)),
        limits(chosen),
        port(controllerPort),
        secret(std::move(bearer)) {}

  TimerSource& timers;
  const Report report;
  const Limits limits;
  const int port;
  const std::string secret;

  State state = State::running;
  bool stopped = false;
  std::shared_ptr<HttpCancel> cancel;  // of the exchange under way
  // The back-off wait, or the stream's silence limit.
  std::unique_ptr<TimerSource::Timer> timer;
  bool backoffDue = false;
  Wakeup wakeup;
  int drops = 0;  // in a row, without a good line between
  bool shown = false;
  TrafficFigures figures;

  void withdraw() {
    if (!shown) return;
    shown = false;
    report(std::nullopt);
  }

  [[nodiscard]] HttpRequest request(std::string_view path) {
    cancel = std::make_shared<HttpCancel>();
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + std::string(path);
    request.plainLoopback = true;
    request.headers = {"authorization: Bearer " + secret, "Accept: application/json"};
    request.connectTimeout = limits.connect;
    request.openTimeout = limits.connect;
    request.exchangeTimeout = limits.totals;
    request.cancel = cancel;
    return request;
  }

  [[nodiscard]] milliseconds backoff() const {
    milliseconds delay = limits.firstBackoff;
    for (int i = 0; i < drops && delay < limits.maxBackoff; ++i)
      delay *= 2;
    return std::min(delay, limits.maxBackoff);
  }

  // Throws Unusable, HttpTransportError or HttpCancelled.
  QCoro::Task<traffic::Totals> readTotals() {
    std::string body;
    HttpReceiver receiver{
        .head =
            [](const HttpHead& head) {
              if (head.status != 200) throw Unusable{};
              const auto length = head.contentLength();
              if (length && *length > traffic::kMaxConnectionsBytes) throw Unusable{};
            },
        .body =
            [&body](std::string_view bytes) {
              if (bytes.size() > traffic::kMaxConnectionsBytes - body.size()) throw Unusable{};
              body.append(bytes);
            },
    };
    co_await exchange(request("/connections"), std::move(receiver));
    const auto totals = traffic::readConnectionTotals(body);
    if (!totals) throw Unusable{};
    co_return *totals;
  }

  void watchSilence() {
    timer = timers.startOneShot(limits.silence, [this] {
      if (cancel) cancel->cancel();
    });
  }

  // Reports each line as it comes. Returns when the stream ends; throws as readTotals().
  QCoro::Task<void> stream() {
    traffic::LineSplitter lines;
    HttpReceiver receiver{
        .head =
            [](const HttpHead& head) {
              if (head.status != 200) throw Unusable{};
            },
        .body =
            [this, &lines](std::string_view bytes) {
              lines.append(bytes);
              while (const auto line = lines.next()) {
                // The report may have stopped us; the cancelled exchange ends on the next turn.
                if (stopped) return;
                const auto rates = traffic::readTrafficLine(*line);
                if (!rates) throw Unusable{};
                figures.upRate = rates->up;
                figures.downRate = rates->down;
                figures.uploadTotal = saturatingAdd(figures.uploadTotal, rates->up);
                figures.downloadTotal = saturatingAdd(figures.downloadTotal, rates->down);
                drops = 0;
                watchSilence();
                shown = true;
                report(figures);
              }
              if (lines.faulted()) throw Unusable{};
            },
    };
    HttpRequest streaming = request("/traffic");
    streaming.exchangeTimeout.reset();
    watchSilence();
    co_await exchange(std::move(streaming), std::move(receiver));
  }

  // Holds the session until it ends; the monitor may be gone long before.
  static QCoro::Task<void> run(std::shared_ptr<Session> self);

  // The totals, then the stream until it ends.
  QCoro::Task<Outcome> follow() {
    try {
      const traffic::Totals totals = co_await readTotals();
      if (stopped) co_return Outcome::dropped;
      figures = TrafficFigures{.uploadTotal = totals.upload, .downloadTotal = totals.download};
      co_await stream();
      co_return Outcome::dropped;
    } catch (const Unusable&) {
      co_return Outcome::unusable;
    } catch (const HttpTransportError&) {
      co_return Outcome::dropped;
    } catch (const HttpCancelled&) {
      // Stopped, or the stream fell silent.
      co_return Outcome::dropped;
    } catch (const std::exception&) {
      // Nothing the controller said, and nothing a retry would change.
      co_return Outcome::unusable;
    }
  }
};

QCoro::Task<void> TrafficMonitor::Session::run(std::shared_ptr<Session> self) {
  Session& s = *self;
  while (true) {
    const Outcome outcome = co_await s.follow();
    if (s.stopped) co_return;
    s.timer.reset();
    s.withdraw();
    if (s.stopped) co_return;  // from inside the report
    if (outcome == Outcome::unusable) {
      s.state = State::ended;
      co_return;
    }
    s.backoffDue = false;
    s.timer = s.timers.startOneShot(s.backoff(), [&s] {
      s.backoffDue = true;
      s.wakeup.wake();
    });
    ++s.drops;
    while (!s.backoffDue && !s.stopped)
      co_await s.wakeup;
    if (s.stopped) co_return;
    s.timer.reset();
  }
}

TrafficMonitor::TrafficMonitor(TimerSource& timers, Report report)
    : TrafficMonitor(timers, std::move(report), Limits{}) {}

TrafficMonitor::TrafficMonitor(TimerSource& timers, Report report, Limits limits)
    : timers_(timers), report_(std::move(report)), limits_(limits) {}

TrafficMonitor::~TrafficMonitor() {
  stop();
}

void TrafficMonitor::start(int port, std::string secret) {
  stop();
  session_ = std::make_shared<Session>(timers_, report_, limits_, port, std::move(secret));
  launch(Session::run(session_));
}

void TrafficMonitor::stop() {
  const std::shared_ptr<Session> session = std::exchange(session_, nullptr);
  if (!session) return;
  session->stopped = true;
  session->timer.reset();
  if (session->cancel) session->cancel->cancel();
  session->wakeup.wake();
}

TrafficMonitor::State TrafficMonitor::state() const {
  return session_ ? session_->state : State::idle;
}

}  // namespace kuvo
