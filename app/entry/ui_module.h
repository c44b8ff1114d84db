#pragma once

#include <filesystem>
#include <memory>

#include "controller/app_controller.h"
#include "controller/host_channel.h"

class QQmlApplicationEngine;
class QQuickWindow;

namespace kuvo {

// The UI module as the host starts it: the licence notices, the one controller, the window
// (still hidden), and the controller's start-up begun without waiting for it.
class UiModule {
 public:
  struct Host {
    HostChannel& native;
    HostChannel& window;
    // The installation root, under which the licence texts lie.
    std::filesystem::path root;
  };

  // Null when the window could not be made. The module must outlive the engine's windows.
  [[nodiscard]] static std::unique_ptr<UiModule> start(
      QQmlApplicationEngine& engine, Host host,
      AppController::Collaborators collaborators = AppController::Collaborators());

  [[nodiscard]] AppController& controller() { return *controller_; }
  [[nodiscard]] QQuickWindow& window() { return *window_; }

 private:
  UiModule(std::unique_ptr<AppController> controller, QQuickWindow* window)
      : controller_(std::move(controller)), window_(window) {}

  std::unique_ptr<AppController> controller_;
  QQuickWindow* window_;
};

}  // namespace kuvo
