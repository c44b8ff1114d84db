#pragma once

#include "ui/qml/ui_actions.h"

namespace kuvo {

class AppController;

// The screens' actions carried out by the application controller and its release check.
class ControllerActions : public UiActions {
  Q_OBJECT

 public:
  // The controller must outlive this object.
  explicit ControllerActions(AppController& controller, QObject* parent = nullptr);

  void connectLine() override;
  void disconnectLine() override;
  void login(const QString& email, const QString& password, bool remember) override;
  void logout() override;
  void refreshAccount() override;
  void retrySavedSessionCleanup() override;
  void exitClient() override;
  void openWebsite(const QString& path) override;
  void refreshNodes() override;
  void chooseNode(const QString& tag) override;
  void measureLatencies() override;
  void checkForUpdates() override;
  void onForeground() override;
  void markPromptShown(const QString& version) override;

 private:
  AppController& controller_;
};

}  // namespace kuvo
