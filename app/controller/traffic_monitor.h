#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "controller/timer_source.h"

namespace kuvo {

// What the connection page shows of live traffic.
struct TrafficFigures {
  std::int64_t upRate = 0;  // bytes per second
  std::int64_t downRate = 0;
  // Bytes since the core started; none while the core's count could not be read.
  std::optional<std::int64_t> uploadTotal;
  std::optional<std::int64_t> downloadTotal;

  friend bool operator==(const TrafficFigures&, const TrafficFigures&) = default;
};

// Follows the running core's traffic through its controller on 127.0.0.1 (never a proxy): the
// totals once from /connections, then one long-lived /traffic stream whose per-second rates are
// reported after each line and added to those totals. A stream that drops (closed, reset or
// silent) withdraws the figures and is opened again after a back-off, totals read afresh.
// Totals that cannot be read (another status, an unreadable answer, no answer) do not hold the
// rates up: the stream runs without them and they are asked for again after a back-off. A
// refusal of either request, another status of the stream or an unreadable line end it for
// this start: none of them mends itself.
class TrafficMonitor {
 public:
  enum class State {
    idle,     // never started, or stopped
    running,  // reading the totals, streaming, or waiting to open the stream again
    ended,    // given up until the next start
  };

  struct Limits {
    std::chrono::milliseconds firstBackoff{1'000};  // doubled after each drop without a good line
    std::chrono::milliseconds maxBackoff{30'000};
    // The core writes a line each second; this long without one, the stream counts as dropped.
    std::chrono::milliseconds silence{10'000};
    std::chrono::milliseconds connect{2'000};
    std::chrono::milliseconds totals{5'000};  // the whole /connections exchange
  };

  // Figures after each line; none when they are withdrawn. Never called after stop().
  using Report = std::function<void(const std::optional<TrafficFigures>&)>;

  // The back-off and silence timers come from `timers`, which must outlive the monitor.
  TrafficMonitor(TimerSource& timers, Report report);
  TrafficMonitor(TimerSource& timers, Report report, Limits limits);
  ~TrafficMonitor();
  TrafficMonitor(const TrafficMonitor&) = delete;
  TrafficMonitor& operator=(const TrafficMonitor&) = delete;

  // Stops what runs, then follows the controller at 127.0.0.1:port with that bearer secret.
  void start(int port, std::string secret);
  // Closes the stream (on the next turn of the event loop) and drops any pending reconnect.
  // Safe from inside the report.
  void stop();
  [[nodiscard]] State state() const;

 private:
  struct Session;

  TimerSource& timers_;
  Report report_;
  Limits limits_;
  std::shared_ptr<Session> session_;
};

}  // namespace kuvo
