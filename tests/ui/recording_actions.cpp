/*
 * Writes user actions down as text in one list, in the order they were called, and announces each
 * change so that QML bindings to the list update.
 */
#include "recording_actions.h"

#include "ui/qml/ui_state.h"

namespace kuvo::test {

RecordingActions::RecordingActions(UiState& ui, QObject* parent) : UiActions(parent), ui_(ui) {}

void RecordingActions::login(const QString& email, const QString& password, bool remember) {
  // The three arguments are filled in one pass, so a "%2" inside the email is left as typed.
  record(QStringLiteral("login(%1,%2,%3)")
             .arg(email, password, remember ? QStringLiteral("true") : QStringLiteral("false")));
}

void RecordingActions::openWebsite(const QString& path) {
  record(QStringLiteral("openWebsite(%1)").arg(path));
}

void RecordingActions::chooseNode(const QString& tag) {
  record(QStringLiteral("chooseNode(%1)").arg(tag));
}

void RecordingActions::markPromptShown(const QString& version) {
  record(QStringLiteral("markPromptShown(%1)").arg(version));
  // Changes a copy and hands it back whole; the call is already listed when the new state is set.
  ControllerSnapshot snapshot = ui_.snapshot();
  snapshot.updates.pendingPrompt.reset();
  ui_.setSnapshot(std::move(snapshot));
}

void RecordingActions::clear() {
  calls_.clear();
  emit callsChanged();
}

void RecordingActions::record(const QString& call) {
  calls_.append(call);
  emit callsChanged();
}

}  // namespace kuvo::test
