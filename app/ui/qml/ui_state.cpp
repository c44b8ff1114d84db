/*
 * Turns controller state into the maps and the node list that QML binds to. A general change runs
 * through snapshotOf() and setSnapshot(), which rebuilds the page maps and then emits one signal.
 * Traffic and latencies have shorter paths of their own that leave those maps alone. The remaining
 * methods answer QML's questions from their arguments, or from the stored snapshot where a node
 * choice is checked.
 */
#include "ui_state.h"

#include <utility>

#include "controller/app_controller.h"
#include "ui/account_view.h"
#include "ui/connection_view.h"
#include "ui/node_selector_view.h"
#include "ui/plan_view.h"
#include "ui/qml/snapshot_of.h"
#include "ui/qml/view_variants.h"
#include "ui/settings_view.h"
#include "ui/shell_view.h"
#include "ui/traffic_view.h"

namespace kuvo {

UiState::UiState(QObject* parent) : QObject(parent) {
  // Fills the page maps from a default snapshot, so bindings find complete maps even before
  // follow() is called.
  setSnapshot(ControllerSnapshot{});
}

void UiState::follow(AppController& controller) {
  // A general change also refreshes traffic, since its view depends on the phase as well as on the
  // figures.
  const auto takeAll = [this, &controller] {
    setSnapshot(snapshotOf(controller));
    followLatencies(controller);
    setTraffic(controller.phase(), controller.traffic());
  };
  QObject::connect(&controller, &AppController::changed, this, takeAll);
  QObject::connect(&controller, &AppController::trafficChanged, this,
                   [this, &controller] { setTraffic(controller.phase(), controller.traffic()); });
  QObject::connect(&controller, &AppController::latenciesChanged, this,
                   [this, &controller] { followLatencies(controller); });
  takeAll();
}

void UiState::setTraffic(CorePhase phase, const std::optional<TrafficFigures>& figures) {
  QVariantMap traffic = toVariant(trafficView(phase, figures));
  // Compares the finished view, not the figures, so new figures that look the same on the page
  // emit nothing.
  if (traffic == traffic_) return;
  traffic_ = std::move(traffic);
  emit trafficChanged();
}

void UiState::setLatencies(const LineLatencies& latencies, bool beforeConnecting) {
  nodes_.setLatencies(latencies, beforeConnecting);
}

void UiState::followLatencies(const AppController& controller) {
  LineLatencies latencies;
  for (const auto& [tag, result] : controller.lineLatencies()) {
    // An entry without a result is a measurement still running. A tag with no entry at all stays
    // absent here, and the list then shows it as having no figure.
    if (!result) {
      latencies[tag] = {LineLatency::Kind::measuring};
      continue;
    }
    switch (result->outcome) {
      case LatencyOutcome::measured:
        latencies[tag] = {LineLatency::Kind::measured,
                          static_cast<int>(result->connectTime.count())};
        break;
      case LatencyOutcome::timedOut:
        latencies[tag] = {LineLatency::Kind::timedOut};
        break;
      case LatencyOutcome::failed:
        latencies[tag] = {LineLatency::Kind::failed};
        break;
    }
  }
  setLatencies(latencies, controller.latenciesBeforeConnecting());
}

void UiState::setSnapshot(ControllerSnapshot snapshot) {
  snapshot_ = std::move(snapshot);
  // The qualifier is needed: the local variable has the function's name and already hides it in
  // its own initializer.
  const ConnectionView connectionView = kuvo::connectionView(snapshot_);
  connection_ = toVariant(connectionView);
  plan_ = toVariant(planView(snapshot_));
  // Both variants are prepared from the same snapshot, so QML can switch to the logout look by
  // itself without a new notification.
  account_ = toVariant(accountView(snapshot_, false));
  accountLoggingOut_ = toVariant(accountView(snapshot_, true));
  settings_ = toVariant(settingsView(snapshot_));
  nodes_.setNodes(snapshot_.nodeTags, connectionView.selectedTag);
  // Emitted last, once every map is replaced, so a listener never mixes old and new views; the
  // prompt driver also reads snapshot() in its handler. Unlike traffic, it is emitted even when
  // nothing differs.
  emit changed();
}

QVariantMap UiState::shell(int width, int selectedIndex) const {
  return toVariant(shellView(width, selectedIndex));
}

QVariantMap UiState::selectorLook(bool interactive, bool hovered, bool focused) const {
  return toVariant(nodeSelectorLook(interactive, hovered, focused));
}

bool UiState::acceptsNodeChoice(const QString& tag) const {
  // Uses the current snapshot, not the one the menu opened with: meanwhile the selector may have
  // been disabled, begun loading or lost the tag.
  const ConnectionView view = connectionView(snapshot_);
  return acceptMenuChoice(tag.toStdString(), view.selector.enabled, view.selector.loading,
                          snapshot_.nodeTags);
}

QString UiState::emailError(const QString& email) const {
  // Without the qualifier the name would find this method and call itself forever; the same holds
  // for the three methods below.
  return kuvo::emailError(email);
}

QString UiState::passwordError(const QString& password) const {
  return kuvo::passwordError(password);
}

QString UiState::loginEmail(const QString& email) const {
  return kuvo::loginEmail(email);
}

QVariantMap UiState::passwordToggle(bool obscured) const {
  return toVariant(kuvo::passwordToggle(obscured));
}

}  // namespace kuvo
