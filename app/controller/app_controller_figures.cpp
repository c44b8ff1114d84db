// The figures beside the connection: the running core's live traffic and the lines' latency.
#include <QPointer>

#include "controller/app_controller.h"

namespace kuvo {

void AppController::reportTraffic(const std::optional<TrafficFigures>& figures) {
  if (figures == traffic_) return;
  traffic_ = figures;
  emit trafficChanged();
}

void AppController::stopTraffic() {
  trafficMonitor_->stop();
  reportTraffic(std::nullopt);
}

bool AppController::latenciesBeforeConnecting() const {
  return LatencySchedule::measuredBeforeConnecting(
      phase_ == CorePhase::connecting || phase_ == CorePhase::disconnecting,
      phase_ == CorePhase::connected);
}

QCoro::Task<void> AppController::measureLatencies() {
  const bool connecting = phase_ == CorePhase::connecting || phase_ == CorePhase::disconnecting;
  if (!latencySchedule_.shouldMeasure(LatencySchedule::Clock::now(), connecting,
                                      phase_ == CorePhase::connected)) {
    co_return;
  }
  std::vector<LatencyTarget> targets;
  for (const ProxyNode& node : nodes_) {
    if (std::optional<LatencyTarget> target = latencyTarget(node)) targets.push_back(*target);
  }
  if (targets.empty()) co_return;

  const std::uint64_t run = ++latencyRuns_;
  latencySchedule_.started();
  lineLatencies_.clear();
  for (const LatencyTarget& target : targets)
    lineLatencies_[target.tag] = std::nullopt;
  emit latenciesChanged();

  const QPointer<AppController> self(this);
  co_await latencyProbe_->measure(std::move(targets), [this, run](const LatencyResult& result) {
    if (run != latencyRuns_) return;
    lineLatencies_[result.tag] = result;
    emit latenciesChanged();
  });
  if (!self || run != latencyRuns_) co_return;
  latencySchedule_.finished(LatencySchedule::Clock::now());
}

// A connect does not wait for probes: they are dropped, with the lines still unmeasured.
void AppController::cancelLatencies() {
  if (!latencySchedule_.running()) return;
  ++latencyRuns_;
  latencyProbe_->cancel();
  latencySchedule_.cancelled();
  std::erase_if(lineLatencies_, [](const auto& entry) { return !entry.second.has_value(); });
  emit latenciesChanged();
}

}  // namespace kuvo
