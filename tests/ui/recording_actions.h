#pragma once

#include <QStringList>

#include "ui/qml/ui_actions.h"

namespace kuvo {
class UiState;
}

namespace kuvo::test {

// Records every action as "name" or "name(arguments)". Like the real release check, marking a
// release as shown clears the pending prompt of the state it feeds.
class RecordingActions : public UiActions {
  Q_OBJECT
  Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

 public:
  explicit RecordingActions(UiState& ui, QObject* parent = nullptr);

  void connectLine() override { record(QStringLiteral("connect")); }
  void disconnectLine() override { record(QStringLiteral("disconnect")); }
  void login(const QString& email, const QString& password, bool remember) override;
  void logout() override { record(QStringLiteral("logout")); }
  void refreshAccount() override { record(QStringLiteral("refreshAccount")); }
  void retrySavedSessionCleanup() override { record(QStringLiteral("retryCleanup")); }
  void exitClient() override { record(QStringLiteral("exitClient")); }
  void openWebsite(const QString& path) override;
  void refreshNodes() override { record(QStringLiteral("refreshNodes")); }
  void chooseNode(const QString& tag) override;
  void measureLatencies() override { record(QStringLiteral("measureLatencies")); }
  void checkForUpdates() override { record(QStringLiteral("checkForUpdates")); }
  void onForeground() override { record(QStringLiteral("onForeground")); }
  void markPromptShown(const QString& version) override;

  [[nodiscard]] QStringList calls() const { return calls_; }
  Q_INVOKABLE void clear();
  // Ends the logout or login that the page is waiting for.
  Q_INVOKABLE void finishLogout() { emit logoutFinished(); }
  Q_INVOKABLE void finishLogin() { emit loginFinished(); }

 signals:
  void callsChanged();

 private:
  void record(const QString& call);

  UiState& ui_;
  QStringList calls_;
};

}  // namespace kuvo::test
