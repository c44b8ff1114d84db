/*
 * Builds the client's window from a controller or from ready-made parts. The first overload makes
 * the state, the actions and the prompt driver, then hands them to the second, which passes them
 * to Main.qml as initial properties. The state follows the controller before the QML loads, so the
 * first bindings already read real values.
 */
#include "main_window.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>
#include <QVariantMap>

#include "controller/app_controller.h"
#include "ui/qml/accessible_item.h"
#include "ui/qml/controller_actions.h"
#include "ui/qml/ui_state.h"
#include "ui/qml/update_prompt_driver.h"

namespace kuvo {

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, AppController& controller) {
  auto* ui = new UiState(&engine);
  ui->follow(controller);
  auto* actions = new ControllerActions(controller, &engine);
  auto* prompt = new UpdatePromptDriver(*ui, *actions, &engine);
  return loadMainWindow(engine, *ui, *actions, *prompt);
}

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, UiState& ui, UiActions& actions,
                             UpdatePromptDriver& prompt) {
  AccessibleItem::install();
  // The module's files sit under this prefix in the resources.
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  // Has to come before load(): initial properties are applied while the root object is being
  // created.
  engine.setInitialProperties(QVariantMap{
      {QStringLiteral("ui"), QVariant::fromValue(&ui)},
      {QStringLiteral("actions"), QVariant::fromValue(&actions)},
      {QStringLiteral("prompt"), QVariant::fromValue(&prompt)},
  });
  // A failed load adds no root object, so an unchanged count means null, even if the engine
  // already held another root.
  const qsizetype before = engine.rootObjects().size();
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Kuvo/Main.qml")));
  if (engine.rootObjects().size() == before) return nullptr;
  return qobject_cast<QQuickWindow*>(engine.rootObjects().constLast());
}

}  // namespace kuvo
