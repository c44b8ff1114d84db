/*
 * Turns a Quick test's calls into state that reaches the screens through the shared UiState and
 * the prompt driver.
 */
#include "ui_harness.h"

#include "scenarios.h"

namespace kuvo::test {

UiHarness::UiHarness(QObject* parent) : QObject(parent) {}

void UiHarness::scenario(const QString& name) {
  ui_.setSnapshot(scenarioSnapshot(name.toStdString()));
}

void UiHarness::offerRelease(const QString& version) {
  // Changing a copy keeps the rest of the scenario.
  ControllerSnapshot snapshot = ui_.snapshot();
  snapshot.updates.pendingPrompt = fakeRelease(version.toStdString());
  ui_.setSnapshot(std::move(snapshot));
}

void UiHarness::setForeground(bool foreground) {
  prompt_.setApplicationState(foreground ? Qt::ApplicationActive : Qt::ApplicationInactive);
}

}  // namespace kuvo::test
