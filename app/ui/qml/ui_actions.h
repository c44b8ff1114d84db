#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace kuvo {

// Everything the screens may ask of the application. Each action is started without waiting;
// its outcome arrives as a new snapshot. Login and logout also report their end, because the
// account page clears the password and its busy flag then.
class UiActions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Actions are provided by the host.")

 public:
  using QObject::QObject;

  Q_INVOKABLE virtual void connectLine() = 0;
  Q_INVOKABLE virtual void disconnectLine() = 0;
  Q_INVOKABLE virtual void login(const QString& email, const QString& password, bool remember) = 0;
  Q_INVOKABLE virtual void logout() = 0;
  Q_INVOKABLE virtual void refreshAccount() = 0;
  Q_INVOKABLE virtual void retrySavedSessionCleanup() = 0;
  Q_INVOKABLE virtual void exitClient() = 0;
  Q_INVOKABLE virtual void openWebsite(const QString& path) = 0;
  Q_INVOKABLE virtual void refreshNodes() = 0;
  Q_INVOKABLE virtual void chooseNode(const QString& tag) = 0;
  // The line menu opened; the lines are measured unless that was done lately.
  Q_INVOKABLE virtual void measureLatencies() = 0;
  Q_INVOKABLE virtual void checkForUpdates() = 0;
  // The release check's hooks for the update prompt.
  virtual void onForeground() = 0;
  virtual void markPromptShown(const QString& version) = 0;

 signals:
  void loginFinished();
  void logoutFinished();
};

}  // namespace kuvo
