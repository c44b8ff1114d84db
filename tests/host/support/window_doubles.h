#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/native_shell.h"
#include "window/visible_window.h"

namespace kuvo::test {

// A visible window that keeps its state the way the window manager does, and writes every
// call into a shared log so that tests can check what happened in which order.
class FakeVisibleWindow final : public window::VisibleWindow {
 public:
  explicit FakeVisibleWindow(std::vector<std::string>& log) : log_(log) {}

  void show(window::ShowCommand command) override;
  void hide() override;
  void bringToFront() override { log_.push_back("front"); }
  [[nodiscard]] bool isMaximised() const override { return maximised && !minimised; }
  [[nodiscard]] bool isMinimised() const override { return minimised; }
  [[nodiscard]] std::optional<window::WindowPlacement> placement() const override;

  bool visible = true;
  bool maximised = false;
  bool minimised = false;
  // Minimised from maximised: it comes back maximised.
  bool restoresMaximised = false;
  bool placementReadable = true;

 private:
  std::vector<std::string>& log_;
};

// The shell as the state machine sees it, with each outcome settable.
class FakeShell final : public platform::NativeShell {
 public:
  explicit FakeShell(std::vector<std::string>& log) : log_(log) {}

  [[nodiscard]] bool trayAllowed() const override { return allowTray; }
  [[nodiscard]] bool addTrayIcon() override;
  [[nodiscard]] bool modifyTrayIcon() override;
  void removeTrayIcon() override { log_.push_back("remove icon"); }
  [[nodiscard]] platform::TrayMenuChoice showTrayMenu() override;
  void focusTrayIcon() override { log_.push_back("focus icon"); }
  void showWarning(std::string_view text) override;
  [[nodiscard]] bool postExitRequest() override;
  void setVisibleWindow(std::uintptr_t /*nativeHandle*/) override {}
  void close() override { log_.push_back("close"); }

  bool allowTray = true;
  bool addWorks = true;
  bool modifyWorks = true;
  bool postWorks = true;
  platform::TrayMenuChoice menuChoice = platform::TrayMenuChoice::kDismissed;
  // Runs while the menu is open, as the menu's modal loop lets messages through.
  std::function<void()> whileMenuOpen;
  std::vector<std::string> warnings;

 private:
  std::vector<std::string>& log_;
};

// How many entries of the log are exactly `entry`.
[[nodiscard]] int countOf(const std::vector<std::string>& log, const std::string& entry);

}  // namespace kuvo::test
