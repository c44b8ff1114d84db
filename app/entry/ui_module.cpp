#include "ui_module.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "async/launch.h"
#include "entry/licence_notices.h"
#include "main_window.h"

namespace kuvo {

std::unique_ptr<UiModule> UiModule::start(QQmlApplicationEngine& engine, Host host,
                                          AppController::Collaborators collaborators) {
  LicenceRegistry::instance().addSource(licenceSource(host.root));
  collaborators.native = &host.native;
  collaborators.window = &host.window;
  auto controller = std::make_unique<AppController>(std::move(collaborators));
  QQuickWindow* window = loadMainWindow(engine, *controller);
  if (window == nullptr) return nullptr;
  std::unique_ptr<UiModule> module(new UiModule(std::move(controller), window));
  launch(module->controller().initialize());
  return module;
}

}  // namespace kuvo
