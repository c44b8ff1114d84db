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

void AppController::startTrafficIfWanted() {
  if (!trafficWanted_ || phase_ != CorePhase::connected || !controllerPort_ || !controllerSecret_) {
    return;
  }
  trafficMonitor_->start(*controllerPort_, *controllerSecret_);
}

void AppController::setTrafficWanted(bool wanted) {
  if (wanted == trafficWanted_) return;
  trafficWanted_ = wanted;
  if (wanted) {
    startTrafficIfWanted();
  } else {
    stopTraffic();
  }
}

// A stop that could not be confirmed leaves the phase failed while the core and its TUN may
// still be up: a probe would then time the local TUN stack, not the line. A pending disconnect
// is not asked about: its phase says disconnecting until the stop's outcome is known, and it
// outlives that outcome by one notification.
bool AppController::coreMayRoute() const {
  return phase_ == CorePhase::connecting || phase_ == CorePhase::connected ||
         phase_ == CorePhase::disconnecting || stopUnconfirmed_ || pendingStop_.has_value();
}

// None is measured while the core may route, so every figure on hand is from before.
bool AppController::latenciesBeforeConnecting() const {
  return coreMayRoute();
}

QCoro::Task<void> AppController::measureLatencies() {
  if (!latencySchedule_.shouldMeasure(LatencySchedule::Clock::now(), coreMayRoute())) co_return;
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
