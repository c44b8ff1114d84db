#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "controller/traffic_monitor.h"
#include "ui/controller_snapshot.h"
#include "ui/line_latency_view.h"
#include "ui/qml/node_list_model.h"

namespace kuvo {

class AppController;

// The pages' views of one controller snapshot, rebuilt whenever the snapshot changes. QML binds
// to these maps and never decides anything itself; the helpers below take the few inputs that
// live in QML (window width, hover, the text typed into a field).
class UiState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The UI state is made by the host.")
  Q_PROPERTY(QVariantMap connection READ connection NOTIFY changed)
  Q_PROPERTY(QVariantMap plan READ plan NOTIFY changed)
  Q_PROPERTY(QVariantMap account READ account NOTIFY changed)
  // The account page while a confirmed logout is running.
  Q_PROPERTY(QVariantMap accountLoggingOut READ accountLoggingOut NOTIFY changed)
  Q_PROPERTY(QVariantMap settings READ settings NOTIFY changed)
  Q_PROPERTY(kuvo::NodeListModel* nodes READ nodes CONSTANT)
  // The connection page's live traffic; changes each second while connected, apart from the
  // rest so that the pages are not rebuilt for it.
  Q_PROPERTY(QVariantMap traffic READ traffic NOTIFY trafficChanged)

 public:
  explicit UiState(QObject* parent = nullptr);

  // Takes the controller's state now and after each of its notifications. The controller must
  // outlive this object.
  void follow(AppController& controller);
  void setSnapshot(ControllerSnapshot snapshot);
  // The two figures that change apart from the snapshot.
  void setTraffic(CorePhase phase, const std::optional<TrafficFigures>& figures);
  void setLatencies(const LineLatencies& latencies, bool beforeConnecting);
  [[nodiscard]] const ControllerSnapshot& snapshot() const { return snapshot_; }

  [[nodiscard]] QVariantMap connection() const { return connection_; }
  [[nodiscard]] QVariantMap plan() const { return plan_; }
  [[nodiscard]] QVariantMap account() const { return account_; }
  [[nodiscard]] QVariantMap accountLoggingOut() const { return accountLoggingOut_; }
  [[nodiscard]] QVariantMap settings() const { return settings_; }
  [[nodiscard]] NodeListModel* nodes() { return &nodes_; }
  [[nodiscard]] QVariantMap traffic() const { return traffic_; }

  Q_INVOKABLE [[nodiscard]] QVariantMap shell(int width, int selectedIndex) const;
  Q_INVOKABLE [[nodiscard]] QVariantMap selectorLook(bool interactive, bool hovered,
                                                     bool focused) const;
  // Whether a tag picked in the line menu may still be passed on now that the menu closed.
  Q_INVOKABLE [[nodiscard]] bool acceptsNodeChoice(const QString& tag) const;
  Q_INVOKABLE [[nodiscard]] QString emailError(const QString& email) const;
  Q_INVOKABLE [[nodiscard]] QString passwordError(const QString& password) const;
  Q_INVOKABLE [[nodiscard]] QString loginEmail(const QString& email) const;
  Q_INVOKABLE [[nodiscard]] QVariantMap passwordToggle(bool obscured) const;

 signals:
  void changed();
  void trafficChanged();

 private:
  void followLatencies(const AppController& controller);

  ControllerSnapshot snapshot_;
  QVariantMap connection_;
  QVariantMap plan_;
  QVariantMap account_;
  QVariantMap accountLoggingOut_;
  QVariantMap settings_;
  QVariantMap traffic_;
  NodeListModel nodes_;
};

}  // namespace kuvo
