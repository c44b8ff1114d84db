/*
 * Runs the Qt Quick tests with the harness types registered for QML.
 */
#include <QtQml/qqml.h>
#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

#include "recording_actions.h"
#include "ui_harness.h"

namespace {

class Setup : public QObject {
  Q_OBJECT

 public slots:
  // Qt Quick Test calls this by name, so it must remain an invokable slot with this signature.
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    qmlRegisterType<kuvo::test::UiHarness>("KuvoTest", 1, 0, "UiHarness");
    qmlRegisterAnonymousType<kuvo::test::RecordingActions>("KuvoTest", 1);
  }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(kuvo_ui, Setup)

#include "quick_test_main.moc"
