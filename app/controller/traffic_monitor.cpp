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

// The controller's answer cannot be used and will not mend itself: a refusal, another status
// of the stream, or a line we cannot read.
struct Unusable {};

// The totals alone could not be read; the rates may still come.
struct TotalsUnreadable {};

// How one pass of reading the totals and streaming ended.
enum class Outcome {
  dropped,   // closed, reset, silent or unreachable: worth opening again
  unusable,  // give up for this start
};

std::int64_t saturatingAdd(std::int64_t total, std::int64_t rate) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return rate > kMax - total ? kMax : total + rate;
}

// Reading the totals again while the stream runs without them. Shared with its coroutine, which
// may outlive the pass it belongs to by a turn.
struct TotalsRetry {
  Wakeup wakeup;
  bool due = false;
  bool ended = false;  // the pass is over, or the monitor stopped
  std::unique_ptr<TimerSource::Timer> timer;
  std::shared_ptr<HttpCancel> cancel;

  void end() {
    ended = true;
    timer.reset();
    if (cancel) cancel->cancel();
    wakeup.wake();
  }
};

}  // namespace

struct TrafficMonitor::Session : std::enable_shared_from_this<TrafficMonitor::Session> {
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
  bool refused = false;                // the totals, while the stream ran
  std::shared_ptr<HttpCancel> cancel;  // of the pass's exchange under way
  // The back-off wait, or the stream's silence limit.
  std::unique_ptr<TimerSource::Timer> timer;
  bool backoffDue = false;
  Wakeup wakeup;
  int drops = 0;                             // in a row, without a good line between
  int totalsRetries = 0;                     // in a row, without the totals read between
  std::shared_ptr<TotalsRetry> totalsRetry;  // of the pass under way
  bool shown = false;
  TrafficFigures figures;

  void withdraw() {
    if (!shown) return;
    shown = false;
    report(std::nullopt);
  }

  [[nodiscard]] HttpRequest request(std::string_view path,
                                    std::shared_ptr<HttpCancel> canceller) const {
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + std::string(path);
    request.plainLoopback = true;
    request.headers = {"authorization: Bearer " + secret, "Accept: application/json"};
    request.connectTimeout = limits.connect;
    request.openTimeout = limits.connect;
    request.exchangeTimeout = limits.totals;
    request.cancel = std::move(canceller);
    return request;
  }

  // After that many failures in a row: doubled each time, up to the cap.
  [[nodiscard]] milliseconds backoff(int earlier) const {
    milliseconds delay = limits.firstBackoff;
    for (int i = 0; i < earlier && delay < limits.maxBackoff; ++i)
      delay *= 2;
    return std::min(delay, limits.maxBackoff);
  }

  // The answer lists every open connection; only its two totals are kept, as they pass.
  // Throws Unusable for a refusal, TotalsUnreadable for another status or an answer the reader
  // refuses, HttpTransportError or HttpCancelled.
  QCoro::Task<traffic::Totals> readTotals(std::shared_ptr<HttpCancel> canceller) {
    traffic::TotalsReader reader;
    HttpReceiver receiver{
        .head =
            [](const HttpHead& head) {
              if (head.status == 401) throw Unusable{};
              if (head.status != 200) throw TotalsUnreadable{};
            },
        .body =
            [&reader](std::string_view bytes) {
              reader.append(bytes);
              if (reader.failed()) throw TotalsUnreadable{};
            },
    };
    co_await exchange(request("/connections", std::move(canceller)), std::move(receiver));
    const std::optional<traffic::Totals> totals = reader.finish();
    if (!totals) throw TotalsUnreadable{};
    co_return *totals;
  }

  void takeTotals(const traffic::Totals& totals) {
    figures.uploadTotal = totals.upload;
    figures.downloadTotal = totals.download;
    totalsRetries = 0;
  }

  void retryTotals() {
    totalsRetry = std::make_shared<TotalsRetry>();
    launch(keepReadingTotals(shared_from_this(), totalsRetry));
  }

  void endTotalsRetry() {
    if (totalsRetry) std::exchange(totalsRetry, nullptr)->end();
  }

  // A refusal of the totals ends the figures as it does before the stream opens.
  void refuse() {
    refused = true;
    if (cancel) cancel->cancel();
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
                if (figures.uploadTotal)
                  figures.uploadTotal = saturatingAdd(*figures.uploadTotal, rates->up);
                if (figures.downloadTotal)
                  figures.downloadTotal = saturatingAdd(*figures.downloadTotal, rates->down);
                drops = 0;
                watchSilence();
                shown = true;
                report(figures);
              }
              if (lines.faulted()) throw Unusable{};
            },
    };
    cancel = std::make_shared<HttpCancel>();
    HttpRequest streaming = request("/traffic", cancel);
    streaming.exchangeTimeout.reset();
    watchSilence();
    co_await exchange(std::move(streaming), std::move(receiver));
  }

  // Holds the session until it ends; the monitor may be gone long before.
  static QCoro::Task<void> run(std::shared_ptr<Session> self);
  // Until the totals are read or the pass is over.
  static QCoro::Task<void> keepReadingTotals(std::shared_ptr<Session> self,
                                             std::shared_ptr<TotalsRetry> retry);

  // The totals, then the stream until it ends; the stream without them when they fail.
  QCoro::Task<Outcome> follow() {
    try {
      figures = TrafficFigures{};
      std::optional<traffic::Totals> totals;
      try {
        cancel = std::make_shared<HttpCancel>();
        totals = co_await readTotals(cancel);
      } catch (const TotalsUnreadable&) {
      } catch (const HttpTransportError&) {
        // The stream tells whether the controller is gone.
      }
      if (stopped) co_return Outcome::dropped;
      if (totals) {
        takeTotals(*totals);
      } else {
        retryTotals();
      }
      co_await stream();
      co_return Outcome::dropped;
    } catch (const Unusable&) {
      co_return Outcome::unusable;
    } catch (const HttpTransportError&) {
      co_return Outcome::dropped;
    } catch (const HttpCancelled&) {
      // Stopped, the stream fell silent, or the totals were refused meanwhile.
      co_return refused ? Outcome::unusable : Outcome::dropped;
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
    s.endTotalsRetry();
    if (s.stopped) co_return;
    s.timer.reset();
    s.withdraw();
    if (s.stopped) co_return;  // from inside the report
    if (outcome == Outcome::unusable) {
      s.state = State::ended;
      co_return;
    }
    s.backoffDue = false;
    s.timer = s.timers.startOneShot(s.backoff(s.drops), [&s] {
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

QCoro::Task<void> TrafficMonitor::Session::keepReadingTotals(std::shared_ptr<Session> self,
                                                             std::shared_ptr<TotalsRetry> retry) {
  Session& s = *self;
  TotalsRetry& r = *retry;
  while (true) {
    r.due = false;
    r.timer = s.timers.startOneShot(s.backoff(s.totalsRetries), [&r] {
      r.due = true;
      r.wakeup.wake();
    });
    ++s.totalsRetries;
    while (!r.due && !r.ended)
      co_await r.wakeup;
    if (r.ended) co_return;
    r.timer.reset();

    std::optional<traffic::Totals> totals;
    try {
      r.cancel = std::make_shared<HttpCancel>();
      totals = co_await s.readTotals(r.cancel);
    } catch (const Unusable&) {
      if (!r.ended) s.refuse();
      co_return;
    } catch (const TotalsUnreadable&) {
    } catch (const HttpTransportError&) {
    } catch (const HttpCancelled&) {
      co_return;
    } catch (const std::exception&) {
      // Nothing a retry would change; the rates go on without totals.
      co_return;
    }
    if (r.ended) co_return;
    if (!totals) continue;
    s.takeTotals(*totals);
    if (s.shown) s.report(s.figures);
    co_return;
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
  session->endTotalsRetry();
  if (session->cancel) session->cancel->cancel();
  session->wakeup.wake();
}

TrafficMonitor::State TrafficMonitor::state() const {
  return session_ ? session_->state : State::idle;
}

}  // namespace kuvo
