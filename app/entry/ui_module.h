#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
    // The program's command line after its name, as start-up passed it on.
    std::vector<std::string> entryArguments;
  };

  // Null when the window could not be made. The module must outlive the engine's windows.
  [[nodiscard]] static std::unique_ptr<UiModule> start(
      QQmlApplicationEngine& engine, Host host,
      AppController::Collaborators collaborators = AppController::Collaborators());

  [[nodiscard]] AppController& controller() { return *controller_; }
  [[nodiscard]] QQuickWindow& window() { return *window_; }
  [[nodiscard]] const std::vector<std::string>& entryArguments() const { return entryArguments_; }

 private:
  UiModule(std::unique_ptr<AppController> controller, QQuickWindow* window,
           std::vector<std::string> entryArguments)
      : controller_(std::move(controller)),
        window_(window),
        entryArguments_(std::move(entryArguments)) {}

  std::unique_ptr<AppController> controller_;
  QQuickWindow* window_;
  std::vector<std::string> entryArguments_;
};

}  // namespace kuvo
